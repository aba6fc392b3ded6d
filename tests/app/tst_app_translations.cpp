// Qt's own dialogs follow the user's locale: on a Czech desktop their buttons
// are Czech, while the window's texts are Czech in every locale.
#include "QtTranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

class TestAppTranslations : public QObject {
    Q_OBJECT

private slots:
    void qtDialogsSpeakTheSystemLanguage();
};

void TestAppTranslations::qtDialogsSpeakTheSystemLanguage()
{
    QCOMPARE(QLocale::system().language(), QLocale::Czech);
    QVERIFY(InstallQtTranslations(*qApp));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), u"Zrušit"_s);
    QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), u"Otevřít"_s);
}

int main(int argc, char* argv[])
{
    // The locale of a Czech desktop session, set before Qt reads it.
    qputenv("LC_ALL", "cs_CZ.UTF-8");
    qputenv("LANG", "cs_CZ.UTF-8");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    TestAppTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_translations.moc"

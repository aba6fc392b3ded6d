// The window's building blocks on their own: edge anchoring, the error-box
// guard, the GUI-thread dispatcher and the Qt boxes' plain-text display.
#include "EdgeAnchors.h"
#include "HandlerGuard.h"
#include "LinkLogging.h"
#include "QtEventDispatcher.h"
#include "QtSeams.h"
#include "support/ScriptedSeams.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

Q_DECLARE_METATYPE(Qt::Edges)

class TestAppHelpers : public QObject {
    Q_OBJECT

private slots:
    void anchorsFollowTheirEdges_data();
    void anchorsFollowTheirEdges();
    void anchorsDoNotDriftOverRepeatedResizes();
    void guardShowsEscapingErrors_data();
    void guardShowsEscapingErrors();
    void dispatcherRunsCallsOnTheGuiThread();
    void boxesShowTextLiterally_data();
    void boxesShowTextLiterally();
    void openDialogTakesTypedNamesAndRemembersTheLast();
    void openDialogLeavesNoCompletionListOnScreen();
    void linkLinesGoToTheirLoggingCategory();

private:
    // Runs answer on the modal widget once it is open (modal loops block the test).
    void AnswerModal(std::function<void(QWidget*)> answer);
};

namespace {

bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A completion list of a name box, still shown as a window of its own.
bool VisibleCompletionList()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QAbstractItemView*>(window)) return true;
    return false;
}
struct LoggedLine {
    QtMsgType type;
    QString category;
    QString text;
};
QList<LoggedLine> loggedLines;
void RecordLine(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    loggedLines.append({type, QString::fromUtf8(context.category), text});
}
}  // namespace

void TestAppHelpers::linkLinesGoToTheirLoggingCategory()
{
    loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(RecordLine);
    const TLogSink sink = LinkLogToQt();
    sink(TLogLevel::Warning, "closed a connection from 127.0.0.2: it sent no hello in time");
    sink(TLogLevel::Debug, "a debug line nobody asked for");
    QLoggingCategory::setFilterRules(u"zorvinka.link.debug=true"_s);
    sink(TLogLevel::Debug, "a debug line on request");
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    QCOMPARE(loggedLines.size(), 2);
    QCOMPARE(loggedLines[0].type, QtWarningMsg);
    QCOMPARE(loggedLines[0].category, u"zorvinka.link"_s);
    QCOMPARE(loggedLines[0].text, u"closed a connection from 127.0.0.2: it sent no hello in time"_s);
    QCOMPARE(loggedLines[1].type, QtDebugMsg);
    QCOMPARE(loggedLines[1].text, u"a debug line on request"_s);
}

void TestAppHelpers::AnswerModal(std::function<void(QWidget*)> answer)
{
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [poll, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            answer(modal);
        }
    });
    poll->start(10);
}

void TestAppHelpers::anchorsFollowTheirEdges_data()
{
    QTest::addColumn<Qt::Edges>("edges");
    QTest::addColumn<QSize>("newParentSize");
    QTest::addColumn<QRect>("expected");

    // Parent designed at 200 x 100, child at (10, 20, 50 x 30).
    const Qt::Edges all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    QTest::newRow("left-top stays") << Qt::Edges(Qt::LeftEdge | Qt::TopEdge) << QSize(300, 160)
                                    << QRect(10, 20, 50, 30);
    QTest::newRow("all edges stretch") << all << QSize(300, 160) << QRect(10, 20, 150, 90);
    QTest::newRow("all edges shrink") << all << QSize(180, 90) << QRect(10, 20, 30, 20);
    QTest::newRow("shrunk below zero") << all << QSize(100, 40) << QRect(10, 20, 0, 0);
    QTest::newRow("top-right moves") << Qt::Edges(Qt::TopEdge | Qt::RightEdge) << QSize(300, 160)
                                     << QRect(110, 20, 50, 30);
    QTest::newRow("left-top-bottom") << Qt::Edges(Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge) << QSize(300, 160)
                                     << QRect(10, 20, 50, 90);
}

void TestAppHelpers::anchorsFollowTheirEdges()
{
    QFETCH(Qt::Edges, edges);
    QFETCH(QSize, newParentSize);
    QFETCH(QRect, expected);

    QWidget parent;
    parent.resize(200, 100);
    QWidget child(&parent);
    child.setGeometry(10, 20, 50, 30);
    auto* anchors = new EdgeAnchors(&parent);
    anchors->Anchor(&child, edges);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    parent.resize(newParentSize);
    QTRY_COMPARE(child.geometry(), expected);
}

void TestAppHelpers::anchorsDoNotDriftOverRepeatedResizes()
{
    QWidget parent;
    parent.resize(200, 100);
    QWidget child(&parent);
    child.setGeometry(10, 20, 50, 30);
    (new EdgeAnchors(&parent))->Anchor(&child, Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    for (const QSize size : {QSize(250, 130), QSize(120, 60), QSize(400, 300), QSize(200, 100)}) {
        parent.resize(size);
        QTRY_COMPARE(parent.size(), size);
    }
    QTRY_COMPARE(child.geometry(), QRect(10, 20, 50, 30));
}

void TestAppHelpers::guardShowsEscapingErrors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");

    QTest::newRow("nothing raised") << 0 << QString();
    QTest::newRow("std exception") << 1 << u"Soubor nelze otevřít"_s;
    QTest::newRow("foreign exception") << 2 << u"Neznámá chyba"_s;
}

void TestAppHelpers::guardShowsEscapingErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);

    zorvinka::ui::ScriptedErrorBox box;
    std::vector<std::string> order;
    RunShowingErrors(
        box,
        [&] {
            order.push_back("handler");
            if (kind == 1) throw std::runtime_error("Soubor nelze otevřít");
            if (kind == 2) throw 42;
        },
        [&] {
            order.push_back("failure");
            QVERIFY(box.shown.empty());  // before the box
        });

    if (shown.isEmpty()) {
        QVERIFY(box.shown.empty());
        QCOMPARE(order, std::vector<std::string>{"handler"});
    } else {
        QCOMPARE(box.shown, std::vector<std::string>{shown.toStdString()});
        QCOMPARE(order, (std::vector<std::string>{"handler", "failure"}));
    }
}

void TestAppHelpers::dispatcherRunsCallsOnTheGuiThread()
{
    QtEventDispatcher dispatcher;
    QVERIFY(dispatcher.IsDispatchThread());

    std::atomic<bool> otherThreadIsDispatch{true};
    std::atomic<int> ran{0};
    QThread* ranOn = nullptr;
    std::thread poster([&] {
        otherThreadIsDispatch = dispatcher.IsDispatchThread();
        dispatcher.Post([] { throw std::runtime_error("dropped, not propagated"); });
        dispatcher.Post([&] {
            ranOn = QThread::currentThread();
            ++ran;
        });
    });
    poster.join();
    QVERIFY(!otherThreadIsDispatch);
    QTRY_COMPARE(ran.load(), 1);
    QCOMPARE(ranOn, QThread::currentThread());
}

void TestAppHelpers::boxesShowTextLiterally_data()
{
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<QMessageBox::Icon>("icon");

    QTest::newRow("message box") << false << QMessageBox::NoIcon;
    QTest::newRow("error box") << true << QMessageBox::Critical;
}

void TestAppHelpers::boxesShowTextLiterally()
{
    QFETCH(bool, errorBox);
    QFETCH(QMessageBox::Icon, icon);

    // Markup from the partner must reach the user as the characters it is.
    const std::string text = "<b>Zorvinka</b> &amp; <img src=x>";
    QWidget parent;
    parent.show();
    QString seenText;
    Qt::TextFormat seenFormat = Qt::AutoText;
    QMessageBox::Icon seenIcon = QMessageBox::Question;
    bool answered = false;
    AnswerModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        seenText = box->text();
        seenFormat = box->textFormat();
        seenIcon = box->icon();
        answered = true;
        box->accept();
    });

    if (errorBox)
        QtErrorBox(&parent).ShowError(text);
    else
        QtMessageBox(&parent).ShowMessage(text);

    QVERIFY(answered);
    QCOMPARE(seenText, QString::fromStdString(text));
    QCOMPARE(seenFormat, Qt::PlainText);
    QCOMPARE(seenIcon, icon);
}

void TestAppHelpers::openDialogTakesTypedNamesAndRemembersTheLast()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString typed = dir.filePath(u"nový projekt.opx"_s);  // does not exist
    QWidget parent;
    parent.show();
    QtOpenDialog dialog(&parent);
    dialog.SetFilter("Projekt Zorvinky (*.opx)");
    dialog.SetInitialDir(dir.path().toStdString());

    QStringList filters;
    QString openedIn, typeLabel;
    AnswerModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        QVERIFY(files);
        filters = files->nameFilters();
        openedIn = files->directory().absolutePath();
        if (auto* types = files->findChild<QComboBox*>(u"fileTypeCombo"_s)) typeLabel = types->currentText();
        // Typed into the name box: selectFile() leaves a name box that has
        // the focus as it is, and whether it has the focus depends on the
        // windows shown before.
        auto* name = files->findChild<QLineEdit*>(u"fileNameEdit"_s);
        QVERIFY(name);
        name->setText(typed);
        QMetaObject::invokeMethod(files, "accept");
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(filters, QStringList{u"Projekt Zorvinky (*.opx)"_s});
    // The type list shows the label alone; the pattern still filters.
    QCOMPARE(typeLabel, u"Projekt Zorvinky"_s);
    QCOMPARE(openedIn, QDir(dir.path()).absolutePath());
    // As the system spells it, for the log.
    QCOMPARE(QString::fromStdString(dialog.FileName()), QDir::toNativeSeparators(typed));

    // Opened again, it offers the last name; cancelling keeps it.
    QStringList offered;
    AnswerModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        QVERIFY(files);
        offered = files->selectedFiles();
        files->reject();
    });
    QVERIFY(!dialog.Execute());
    QCOMPARE(offered, QStringList{typed});
    QCOMPARE(QString::fromStdString(dialog.FileName()), QDir::toNativeSeparators(typed));
}

void TestAppHelpers::openDialogLeavesNoCompletionListOnScreen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(WriteFile(dir.filePath(u"návrh.opx"_s), "<projekt/>"));
    QWidget parent;
    parent.show();
    QtOpenDialog dialog(&parent);
    dialog.SetFilter("Projekt Zorvinky (*.opx)");
    dialog.SetInitialDir(dir.path().toStdString());

    // Typing opens the name box's completion list, a window of its own;
    // the dialog is confirmed while the list is shown.
    bool completionShown = false;
    AnswerModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        QVERIFY(files);
        auto* name = files->findChild<QLineEdit*>(u"fileNameEdit"_s);
        QVERIFY(name);
        QTest::keyClicks(name, u"n"_s);
        // The folder's listing comes in the background; once it is there
        // the list opens as it would on the next key.
        QCompleter* completer = name->completer();
        QVERIFY(completer);
        completionShown = QTest::qWaitFor(
            [&] {
                if (!VisibleCompletionList() && completer->completionCount() > 0) completer->complete();
                return VisibleCompletionList();
            },
            10000);
        QMetaObject::invokeMethod(files, "accept");
    });
    QVERIFY(dialog.Execute());
    QVERIFY(completionShown);
    QVERIFY(!VisibleCompletionList());
}

QTEST_MAIN(TestAppHelpers)
#include "tst_app_helpers.moc"

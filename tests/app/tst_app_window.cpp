// The main window without a partner: its controls, layout, start state,
// anchoring, tab order, log, and what its handlers do when no partner answers,
// when the link manager fails, or when a close request interrupts them.
#include "AppTestSupport.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;

class TestAppWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void controls_data();
    void controls();
    void fontsAndLook();
    void fontsHaveEveryCzechLetter();
    void anchoredResize_data();
    void anchoredResize();
    void tabOrderSkipsHiddenControls();
    void logLines_data();
    void logLines();
    void logKeepsItsEndInView();
    void connectWithoutPartnerSearches();
    void shutdownReportInAnyState_data();
    void shutdownReportInAnyState();
    void callbacksWithoutLinkManagerChangeNothing();
    void handlerErrorIsShownAndTheProgramGoesOn();
    void closeBeforeConnectClosesAtOnce();
    void closeDuringConnectMessagePump();
    void sessionEndReturnsToNotConnected();

private:
    void ShowWindow();
    std::unique_ptr<ScriptedWindow> w_;
    std::optional<DiscoveryPort> discovery_;  // held while the test runs
    std::uint16_t port_ = 0;
};

void TestAppWindow::init()
{
    port_ = discovery_.emplace().Port();
    QVERIFY(port_ != 0);
    w_ = std::make_unique<ScriptedWindow>(port_);
}

void TestAppWindow::cleanup() { w_.reset(); }

void TestAppWindow::ShowWindow()
{
    w_->form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_->form.get()));
}

void TestAppWindow::startState()
{
    const QString pin = QString::fromUtf16(TZorvinkaTransfer_Form::kDefaultPin);
    QCOMPARE(pin.size(), 3);
    for (QChar c : pin) QVERIFY(c.isDigit());

    ShowWindow();
    w_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));

    QCOMPARE(w_->form->objectName(), u"ZorvinkaTransfer_Form"_s);
    QCOMPARE(w_->form->windowTitle(), u"Transfer dat do mobiního zařízení s Zorvinkou"_s);
    QCOMPARE(w_->form->size(), QSize(688, 431));
    QVERIFY(!w_->form->windowIcon().isNull());
    QCOMPARE(w_->Find<QLineEdit>("ed_Pin")->text(), pin);
    QCOMPARE(QApplication::focusWidget(), w_->Widget("ed_Pin"));
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(w_->errorBox->shown.empty());
}

void TestAppWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    const QString window = u"ZorvinkaTransfer_Form"_s;
    QTest::newRow("l_PIN") << u"l_PIN"_s << u"QLabel"_s << window << QRect(16, 16, 169, 15)
                           << u"PIN pro komunikaci s Zorvinkou"_s;
    QTest::newRow("ed_Pin") << u"ed_Pin"_s << u"QLineEdit"_s << window << QRect(40, 37, 121, 29) << QString();
    QTest::newRow("b_Connect") << u"b_Connect"_s << u"QPushButton"_s << window << QRect(56, 83, 75, 25)
                               << u"Připojit"_s;
    QTest::newRow("p_Connected") << u"p_Connected"_s << u"QLabel"_s << window << QRect(40, 80, 121, 41)
                                 << u"Připojeno"_s;
    QTest::newRow("p_Actions") << u"p_Actions"_s << u"QFrame"_s << window << QRect(8, 127, 281, 296) << QString();
    QTest::newRow("Bevel1") << u"Bevel1"_s << u"QFrame"_s << u"p_Actions"_s << QRect(3, 3, 275, 290) << QString();
    QTest::newRow("b_Project") << u"b_Project"_s << u"QPushButton"_s << u"p_Actions"_s << QRect(8, 16, 257, 33)
                               << u"Nahrát data projektu do Zorvinky"_s;
    QTest::newRow("b_download") << u"b_download"_s << u"QPushButton"_s << u"p_Actions"_s << QRect(8, 65, 257, 33)
                                << u"Stáhnout uživatelská data vrstev z Zorvinky"_s;
    QTest::newRow("Memo") << u"Memo"_s << u"QPlainTextEdit"_s << window << QRect(304, 104, 380, 320) << QString();
    QTest::newRow("Image1") << u"Image1"_s << u"QLabel"_s << window << QRect(576, 8, 100, 100) << QString();
}

void TestAppWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    ShowWindow();
    QWidget* control = w_->Widget(name.toLatin1().constData());
    QVERIFY(control);
    QVERIFY(control->inherits(kind.toLatin1().constData()));
    QCOMPARE(control->parentWidget()->objectName(), parent);

    if (name == u"l_PIN") {
        // Sized to its text: the fallback font may be wider than the design's.
        auto* label = static_cast<QLabel*>(control);
        QCOMPARE(label->pos(), geometry.topLeft());
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
        QVERIFY(label->height() >= label->fontMetrics().height());
    } else {
        QCOMPARE(control->geometry(), geometry);
    }

    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->text().contains(u'&'));
        QCOMPARE(button->isEnabled(), name != u"b_download");
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QPlainTextEdit*>(control)) {
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
    }
}

void TestAppWindow::fontsAndLook()
{
    ShowWindow();
    auto pixels = [](QWidget* widget) { return QFontInfo(widget->font()).pixelSize(); };

    QCOMPARE(pixels(w_->form.get()), 12);
    QCOMPARE(pixels(w_->Widget("l_PIN")), 12);
    QCOMPARE(pixels(w_->Widget("b_Connect")), 12);
    QVERIFY(!w_->form->font().bold());

    auto* pin = w_->Find<QLineEdit>("ed_Pin");
    QCOMPARE(pixels(pin), 16);
    QVERIFY(pin->font().bold());
    QCOMPARE(pin->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(pin->maxLength(), 32767);  // no limit of its own

    auto* connected = w_->Find<QLabel>("p_Connected");
    QCOMPARE(pixels(connected), 13);
    QVERIFY(connected->font().bold());
    QCOMPARE(connected->alignment(), Qt::AlignCenter);
    const QImage painted = connected->grab().toImage();
    QCOMPARE(painted.pixelColor(1, 1), QColor(0, 255, 0));
    QCOMPARE(painted.pixelColor(painted.width() - 2, painted.height() - 2), QColor(0, 255, 0));
    QCOMPARE(connected->frameShape(), QFrame::NoFrame);

    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    QCOMPARE(pixels(memo), 13);
    QVERIFY(QFontInfo(memo->font()).fixedPitch());
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(memo->tabChangesFocus());
    QVERIFY(!memo->isReadOnly());

    auto* bevel = w_->Find<QFrame>("Bevel1");
    QCOMPARE(bevel->frameShadow(), QFrame::Sunken);
    QCOMPARE(w_->Find<QFrame>("p_Actions")->frameShape(), QFrame::NoFrame);
    // Behind both buttons.
    const QObjectList stack = w_->Widget("p_Actions")->children();
    QVERIFY(stack.indexOf(bevel) < stack.indexOf(w_->Widget("b_Project")));
    QVERIFY(stack.indexOf(bevel) < stack.indexOf(w_->Widget("b_download")));

    const QPixmap picture = w_->Find<QLabel>("Image1")->pixmap();
    QCOMPARE(picture.size(), QSize(100, 100));
    QVERIFY(picture.hasAlphaChannel());
    QVERIFY(!w_->Find<QLabel>("Image1")->hasScaledContents());
}

void TestAppWindow::fontsHaveEveryCzechLetter()
{
    // A family without them would leave the letters to whatever font the
    // system falls back on, or to boxes: the window's fonts, and the ones a
    // system without Segoe UI and Courier New takes instead, must have them.
    const QString letters = u"ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽáčďéěíňóřšťúůýž"_s;
    for (const char* name : {"l_PIN", "ed_Pin", "b_Connect", "p_Connected", "b_Project", "b_download", "Memo"}) {
        const QFont font = w_->Widget(name)->font();
        const QFontMetrics metrics(font);
        for (const QChar letter : letters)
            QVERIFY2(metrics.inFont(letter), qPrintable(u"%1 (%2) has no %3"_s.arg(QString::fromLatin1(name),
                                                                                   QFontInfo(font).family(), letter)));
    }
}

void TestAppWindow::anchoredResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("larger") << QSize(900, 600);
    QTest::newRow("smaller") << QSize(600, 380);
    QTest::newRow("taller only") << QSize(688, 700);
    QTest::newRow("wider only") << QSize(1000, 431);
}

void TestAppWindow::anchoredResize()
{
    QFETCH(QSize, size);
    ShowWindow();
    // The panel is hidden at start; its bevel follows it all the same.
    w_->Widget("p_Actions")->show();
    const QRect pin = w_->Widget("l_PIN")->geometry();
    w_->form->resize(size);
    QTRY_COMPARE(w_->form->size(), size);

    const int dx = size.width() - 688, dy = size.height() - 431;
    QTRY_COMPARE(w_->Widget("Memo")->geometry(), QRect(304, 104, 380 + dx, 320 + dy));
    QCOMPARE(w_->Widget("p_Actions")->geometry(), QRect(8, 127, 281, 296 + dy));
    QTRY_COMPARE(w_->Widget("Bevel1")->geometry(), QRect(3, 3, 275, 290 + dy));
    QCOMPARE(w_->Widget("Image1")->geometry(), QRect(576 + dx, 8, 100, 100));
    QCOMPARE(w_->Widget("l_PIN")->geometry(), pin);
    QCOMPARE(w_->Widget("ed_Pin")->geometry(), QRect(40, 37, 121, 29));
    QCOMPARE(w_->Widget("b_Connect")->geometry(), QRect(56, 83, 75, 25));
    QCOMPARE(w_->Widget("p_Connected")->geometry(), QRect(40, 80, 121, 41));
    QCOMPARE(w_->Widget("b_Project")->geometry(), QRect(8, 16, 257, 33));
    QCOMPARE(w_->Widget("b_download")->geometry(), QRect(8, 65, 257, 33));
}

void TestAppWindow::tabOrderSkipsHiddenControls()
{
    // The designed chain, hidden or not.
    QList<QWidget*> chain;
    for (QWidget* next = w_->Widget("ed_Pin")->nextInFocusChain(); next != w_->Widget("ed_Pin");
         next = next->nextInFocusChain()) {
        if (next->focusPolicy() & Qt::TabFocus) chain.push_back(next);
    }
    QCOMPARE(chain, (QList<QWidget*>{w_->Widget("Memo"), w_->Widget("b_Connect"), w_->Widget("b_Project"),
                                     w_->Widget("b_download")}));

    // What the keyboard reaches at start: the panel is hidden.
    ShowWindow();
    w_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));
    QStringList reached;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(reached, (QStringList{u"Memo"_s, u"b_Connect"_s, u"ed_Pin"_s, u"Memo"_s}));
}

void TestAppWindow::logLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one") << QStringList{u"a"_s};
    QTest::newRow("empty first line") << QStringList{QString(), u"x"_s};
    QTest::newRow("empty last line") << QStringList{u"a"_s, QString()};
    QTest::newRow("only empty lines") << QStringList{QString(), QString()};
    QTest::newRow("blanks kept") << QStringList{u"   Projekt do Zorvinky"_s, u"   "_s};
    QTest::newRow("markup stays text") << QStringList{u"<b>Stav</b> : &amp;"_s};
}

void TestAppWindow::logLines()
{
    QFETCH(QStringList, lines);
    ShowWindow();
    w_->form->ClearLog();
    for (const QString& line : lines) w_->form->AppendLogLine(line);
    QCOMPARE(w_->Log(), lines);
}

void TestAppWindow::logKeepsItsEndInView()
{
    ShowWindow();
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    // The user's caret elsewhere does not stop a line from going to the end.
    memo->moveCursor(QTextCursor::Start);
    for (int i = 0; i < 200; ++i)
        w_->form->AppendLogLine(u"řádek %1 dost dlouhý na to, aby se zalomil na šířce okna protokolu"_s.arg(i));
    QCOMPARE(w_->Log().size(), 201);
    QCOMPARE(w_->Log().last(), u"řádek 199 dost dlouhý na to, aby se zalomil na šířce okna protokolu"_s);
    QScrollBar* bar = memo->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
}

void TestAppWindow::connectWithoutPartnerSearches()
{
    ShowWindow();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(w_->errorBox->shown.empty());
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    QVERIFY(w_->form->LinkManager() != nullptr);

    // Nobody answers: the search ends and the window stays as it is.
    const std::string identifier = w_->form->LinkManager()->MyTetheringManager->Identifier();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(w_->errorBox->shown.empty());
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    QVERIFY(w_->form->LinkManager()->MyTetheringManager->Identifier() != identifier);
}

void TestAppWindow::shutdownReportInAnyState_data()
{
    QTest::addColumn<bool>("searching");
    QTest::newRow("not connected") << false;
    QTest::newRow("searching") << true;
}

void TestAppWindow::shutdownReportInAnyState()
{
    QFETCH(bool, searching);
    ShowWindow();
    if (searching) QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);

    w_->form->OnRemoteManagerShutdown(nullptr, "{00000000-0000-0000-0000-000000000000}");
    QCOMPARE(w_->Log(), QStringList{u"...odpojeno"_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    // The link manager stays until the next press or the close.
    QCOMPARE(w_->form->LinkManager() != nullptr, searching);
}

void TestAppWindow::callbacksWithoutLinkManagerChangeNothing()
{
    // What a late callback finds after a close query emptied TethSpr.
    ShowWindow();
    w_->form->onDiscoveryEnd(nullptr);
    w_->form->onConnected(nullptr);
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
}

void TestAppWindow::handlerErrorIsShownAndTheProgramGoesOn()
{
    // Held without address reuse, the discovery port cannot be shared, so the
    // new manager stays disabled and the search raises.
    HeldUdpPort held;
    w_ = std::make_unique<ScriptedWindow>(held.Port());
    ShowWindow();

    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QCOMPARE(w_->errorBox->shown.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(w_->errorBox->shown[0]).contains(u"disabled"_s));
    // The handler ended at the failing step: the log was not rewritten.
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(w_->form->isVisible());

    // The next press starts afresh.
    held.Release();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QCOMPARE(w_->errorBox->shown.size(), std::size_t(1));
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
}

void TestAppWindow::closeBeforeConnectClosesAtOnce()
{
    ShowWindow();
    QVERIFY(w_->form->close());
    QVERIFY(!w_->form->isVisible());
    QVERIFY(w_->errorBox->shown.empty());
}

void TestAppWindow::closeDuringConnectMessagePump()
{
    ShowWindow();
    // Queued now, handled inside the connect handler's message pump.
    QMetaObject::invokeMethod(
        w_->form.get(), [this] { w_->form->close(); }, Qt::QueuedConnection);
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);

    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(!w_->form->isVisible());
    QVERIFY(w_->form->LinkManager() == nullptr);
    // No search was started for a link manager that is gone.
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
}

void TestAppWindow::sessionEndReturnsToNotConnected()
{
    ShowWindow();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(w_->form->LinkManager() != nullptr);

    w_->form->SessionEnding();
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(w_->form->isVisible());
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());

    // And the window still works.
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
}

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"

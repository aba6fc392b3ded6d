// The main window without a partner: its controls, layout, start state,
// anchoring, tab order, log, and what its handlers do when no partner answers,
// when the link manager fails, or when a close request interrupts them; the
// address box that a search which found nobody brings, and what a typed
// address makes of the next search.
#include "AppTestSupport.h"
#include "common/Diagnostics.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;

namespace {

// The third line of the log once a search has found nobody, after the search line and the reason.
// Several tests compare it word for word, so it must match the form's text exactly, leading blank
// included.
const QString kAddressHint = u" - Je-li Zorvinka v jiné síti, zadejte vlevo její adresu a stiskněte Připojit"_s;

// How a typed host name resolves in a row.
enum class Resolver {
    // The test passes an empty resolver for this one, the same as the default argument of
    // OfferAddressBox.
    System,
    Fails,  // the name is unknown
    Stalls  // the answer comes after the limit
};

// The window's diagnostic lines while the test runs, and its link's for as
// long as a link manager may write them.
class DiagnosticLines {
public:
    // Installs a sink and keeps the one that was set before. The lambda holds its own reference to
    // the lines instead of this object, so a call that arrives late still finds the list alive.
    DiagnosticLines()
    {
        previous_ =
            zorvinka::common::SetDiagnosticSink([lines = lines_](const std::string& line) { lines->Add(line); });
    }
    // Puts the earlier sink back. Two of these objects must therefore end in the reverse order of
    // their making, or the wrong sink would stay installed.
    ~DiagnosticLines() { zorvinka::common::SetDiagnosticSink(previous_); }
    // A copy would put the earlier sink back a second time when it ends.
    DiagnosticLines(const DiagnosticLines&) = delete;
    DiagnosticLines& operator=(const DiagnosticLines&) = delete;

    // A sink for the link manager's settings. It drops the level and adds a prefix, so link lines
    // can be told from the program's own in the one list. It shares ownership of the list because
    // the manager belongs to w_, which cleanup() destroys after a test's local DiagnosticLines has
    // already gone.
    TLogSink LinkSink() const
    {
        return [lines = lines_](TLogLevel, const std::string& line) { lines->Add("zorvinka link: " + line); };
    }
    // The lines that start so.
    QStringList Starting(const char* start) const { return lines_->Starting(start); }

private:
    // The store behind both sinks. Adding and reading take the same mutex, since lines may come
    // from other threads while the test reads.
    struct Lines {
        void Add(const std::string& line)
        {
            std::lock_guard lock(mutex);
            all.push_back(line);
        }
        // Returns copies in the order of arrival, so the caller can look at them without the lock
        // while more lines are added. No match gives an empty list, which the tests use to show
        // that nothing was reported.
        QStringList Starting(const char* start)
        {
            std::lock_guard lock(mutex);
            QStringList out;
            for (const std::string& line : all)
                if (line.starts_with(start)) out.push_back(QString::fromStdString(line));
            return out;
        }
        std::mutex mutex;
        std::vector<std::string> all;
    };
    // Made before the constructor's body runs, so the sink installed there captures a list that
    // exists.
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
    zorvinka::common::DiagnosticSink previous_;
};

}  // namespace

// Qt Test calls init() before and cleanup() after each test function, and for a function with a
// _data partner around each of its rows. A test thus starts with a fresh window and shares no log,
// link manager or address box with the one before.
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
    void addressBoxOnlyOnceASearchFoundNobody();
    void addressOfferedForEveryKindOfNotFound_data();
    void addressOfferedForEveryKindOfNotFound();
    void addressBoxWithoutPartnerStates();
    void typedAddress_data();
    void typedAddress();
    void nameLookupKeepsTheWindowServing();
    void closeDuringNameLookup();

private:
    void ShowWindow();
    // A window whose searches do not end during the test, for onSearchFailed
    // by hand; then "Připojit" and a search that found nobody.
    void OfferAddressBox(zorvinka::tether::NameResolver resolveName = {}, TLogSink linkLog = {});
    // Some tests replace the window that init() made. The assignment builds the new window first
    // and destroys the old one after it.
    std::unique_ptr<ScriptedWindow> w_;
    std::optional<DiscoveryPort> discovery_;  // held while the test runs
    // Zero stands for no port; init() refuses to go on with it.
    std::uint16_t port_ = 0;
};

void TestAppWindow::init()
{
    // emplace() ends the previous test's port before it takes a new one. No window uses the old
    // port any more by then, because cleanup() has destroyed it.
    port_ = discovery_.emplace().Port();
    QVERIFY(port_ != 0);
    w_ = std::make_unique<ScriptedWindow>(port_);
}

// The window goes here and not with the test object, so its link manager is gone before init()
// changes the port. Qt Test calls this after a failed test as well.
void TestAppWindow::cleanup() { w_.reset(); }

// The checks in this helper, by Qt Test's default, return from the helper alone: the test counts
// as failed, but its caller runs on to its own checks.
void TestAppWindow::ShowWindow()
{
    w_->form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_->form.get()));
}

void TestAppWindow::startState()
{
    // The box is compared with the form's own constant further down, so another default PIN of
    // three digits needs no change here.
    const QString pin = QString::fromUtf16(TZorvinkaTransfer_Form::kDefaultPin);
    QCOMPARE(pin.size(), 3);
    for (QChar c : pin) QVERIFY(c.isDigit());

    ShowWindow();
    // QApplication::focusWidget() gives null while no window of the program is active, so the
    // focus check below needs the activation and the wait.
    w_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));

    QCOMPARE(w_->form->objectName(), u"ZorvinkaTransfer_Form"_s);
    QCOMPARE(w_->form->windowTitle(), u"Transfer dat do mobiního zařízení s Zorvinkou"_s);
    // The design size. anchoredResize() measures its changes from the same 688 by 431.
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

// One row for each designed control. The values of a row must follow the order and the types of
// the columns. A geometry is relative to the parent named in its row: Bevel1 at (3, 3) inside
// p_Actions at (8, 127) lies at (11, 130) in the window.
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
    // Covers b_Connect's place: 40 to 160 across and 80 to 120 down enclose the button's 56 to 130
    // and 83 to 107. The tests without a partner expect the button shown and this label hidden.
    QTest::newRow("p_Connected") << u"p_Connected"_s << u"QLabel"_s << window << QRect(40, 80, 121, 41)
                                 << u"Připojeno"_s;
    QTest::newRow("p_Actions") << u"p_Actions"_s << u"QFrame"_s << window << QRect(8, 127, 281, 296) << QString();
    // Leaves the panel's edge free by three pixels all round: 3 + 275 + 3 = 281 and 3 + 290 + 3 =
    // 296.
    QTest::newRow("Bevel1") << u"Bevel1"_s << u"QFrame"_s << u"p_Actions"_s << QRect(3, 3, 275, 290) << QString();
    QTest::newRow("b_Project") << u"b_Project"_s << u"QPushButton"_s << u"p_Actions"_s << QRect(8, 16, 257, 33)
                               << u"Nahrát data projektu do Zorvinky"_s;
    QTest::newRow("b_download") << u"b_download"_s << u"QPushButton"_s << u"p_Actions"_s << QRect(8, 65, 257, 33)
                                << u"Stáhnout uživatelská data vrstev z Zorvinky"_s;
    QTest::newRow("Memo") << u"Memo"_s << u"QPlainTextEdit"_s << window << QRect(304, 104, 380, 320) << QString();
    // Reaches four pixels into Memo's area, as 8 + 100 = 108 and Memo starts at 104.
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
    // The byte array from toLatin1() lives until the end of the whole statement, so the pointer is
    // valid during the call but must not be kept.
    QWidget* control = w_->Widget(name.toLatin1().constData());
    QVERIFY(control);
    // inherits() also accepts a class derived from the one named, so the form may use a subclass
    // of its own.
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

    // The kinds are told apart by cast. QLabel derives from QFrame, so labels are taken out before
    // the last branch, which is left with the plain frames p_Actions and Bevel1. The text column
    // is compared for buttons and labels alone; for the other kinds it is empty and unused.
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
        // A default or auto-default button in a dialog is pressed by Enter, even when the user is
        // typing in a box.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        // Qt would take an ampersand as the mark of a shortcut letter and not draw it.
        QVERIFY(!button->text().contains(u'&'));
        // Among the button rows b_download is the one that starts disabled.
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
    // QFontInfo describes the font that was really found, not the one asked for, so the size is
    // checked after the system has matched the family.
    auto pixels = [](QWidget* widget) { return QFontInfo(widget->font()).pixelSize(); };

    QCOMPARE(pixels(w_->form.get()), 12);
    QCOMPARE(pixels(w_->Widget("l_PIN")), 12);
    QCOMPARE(pixels(w_->Widget("b_Connect")), 12);
    QVERIFY(!w_->form->font().bold());

    auto* pin = w_->Find<QLineEdit>("ed_Pin");
    QCOMPARE(pixels(pin), 16);
    QVERIFY(pin->font().bold());
    // The mask removes the vertical part of the alignment, which is left open here; p_Connected
    // below is compared with both parts.
    QCOMPARE(pin->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(pin->maxLength(), 32767);  // no limit of its own

    auto* connected = w_->Find<QLabel>("p_Connected");
    QCOMPARE(pixels(connected), 13);
    QVERIFY(connected->font().bold());
    QCOMPARE(connected->alignment(), Qt::AlignCenter);
    // The label is painted into an image, which tests the colour that shows and not merely what a
    // palette or style sheet asks for. The two points lie one pixel inside opposite corners, away
    // from the centred text: (1, 1) and, at a scale of 1, (119, 39) of 121 by 41.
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
    // Without this an editable QPlainTextEdit would insert a tab character, and the keyboard could
    // not leave the log with Tab. tabOrderSkipsHiddenControls() depends on it.
    QVERIFY(memo->tabChangesFocus());
    QVERIFY(!memo->isReadOnly());

    auto* bevel = w_->Find<QFrame>("Bevel1");
    QCOMPARE(bevel->frameShadow(), QFrame::Sunken);
    QCOMPARE(w_->Find<QFrame>("p_Actions")->frameShape(), QFrame::NoFrame);
    // Behind both buttons.
    const QObjectList stack = w_->Widget("p_Actions")->children();
    // Qt keeps child widgets in stacking order, the lowest first, so a smaller index means further
    // behind. A bevel above the buttons would cover them and take their clicks.
    QVERIFY(stack.indexOf(bevel) < stack.indexOf(w_->Widget("b_Project")));
    QVERIFY(stack.indexOf(bevel) < stack.indexOf(w_->Widget("b_download")));

    const QPixmap picture = w_->Find<QLabel>("Image1")->pixmap();
    QCOMPARE(picture.size(), QSize(100, 100));
    QVERIFY(picture.hasAlphaChannel());
    // The picture already has the label's size, 100 by 100, so it is drawn pixel for pixel.
    QVERIFY(!w_->Find<QLabel>("Image1")->hasScaledContents());
}

void TestAppWindow::fontsHaveEveryCzechLetter()
{
    // A family without them would leave the letters to whatever font the
    // system falls back on, or to boxes: the window's fonts, and the ones a
    // system without Segoe UI and Courier New takes instead, must have them.
    const QString letters = u"ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽáčďéěíňóřšťúůýž"_s;
    // The controls that show text or take it. Each is asked for its own font, as ed_Pin,
    // p_Connected and Memo differ from the form in size, weight or family.
    for (const char* name : {"l_PIN", "ed_Pin", "b_Connect", "p_Connected", "b_Project", "b_download", "Memo"}) {
        const QFont font = w_->Widget(name)->font();
        const QFontMetrics metrics(font);
        // A failure names the control, the family the system really chose and the missing letter,
        // since the result depends on the fonts of the machine.
        for (const QChar letter : letters)
            QVERIFY2(metrics.inFont(letter), qPrintable(u"%1 (%2) has no %3"_s.arg(QString::fromLatin1(name),
                                                                                   QFontInfo(font).family(), letter)));
    }
}

// One size grows both ways, one shrinks both ways and two change a single direction, so a control
// tied to the wrong edge shows up in at least one row.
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
    // Read before the resize, because this label's size depends on the font and cannot be written
    // down as a constant.
    const QRect pin = w_->Widget("l_PIN")->geometry();
    w_->form->resize(size);
    // The window system may apply a new size later than the call, so the comparison is repeated
    // until it holds or times out.
    QTRY_COMPARE(w_->form->size(), size);

    // The change against the design size; it may be negative. For 600 by 380, dx is -88 and dy is
    // -51: Memo becomes 292 by 269, Image1 moves to x = 488, and the panel and its bevel shrink to
    // heights of 245 and 239.
    const int dx = size.width() - 688, dy = size.height() - 431;
    QTRY_COMPARE(w_->Widget("Memo")->geometry(), QRect(304, 104, 380 + dx, 320 + dy));
    QCOMPARE(w_->Widget("p_Actions")->geometry(), QRect(8, 127, 281, 296 + dy));
    QTRY_COMPARE(w_->Widget("Bevel1")->geometry(), QRect(3, 3, 275, 290 + dy));
    // Moves with the right edge but keeps its size, while Memo takes up the change by growing or
    // shrinking.
    QCOMPARE(w_->Widget("Image1")->geometry(), QRect(576 + dx, 8, 100, 100));
    QCOMPARE(w_->Widget("l_PIN")->geometry(), pin);
    QCOMPARE(w_->Widget("ed_Pin")->geometry(), QRect(40, 37, 121, 29));
    QCOMPARE(w_->Widget("b_Connect")->geometry(), QRect(56, 83, 75, 25));
    QCOMPARE(w_->Widget("p_Connected")->geometry(), QRect(40, 80, 121, 41));
    // Relative to the panel, whose top left corner stays put, so the buttons do not move when the
    // panel changes height.
    QCOMPARE(w_->Widget("b_Project")->geometry(), QRect(8, 16, 257, 33));
    QCOMPARE(w_->Widget("b_download")->geometry(), QRect(8, 65, 257, 33));
}

void TestAppWindow::tabOrderSkipsHiddenControls()
{
    // The designed chain, hidden or not.
    QList<QWidget*> chain;
    // The focus chain is a ring through the window's widgets, so the walk ends when it is back at
    // the PIN box, which is itself left out of the list.
    for (QWidget* next = w_->Widget("ed_Pin")->nextInFocusChain(); next != w_->Widget("ed_Pin");
         next = next->nextInFocusChain()) {
        // The policy says what Tab may reach in principle. It does not ask whether a widget is
        // visible or enabled, so the hidden panel's two buttons, one of them disabled, belong to
        // the designed chain.
        if (next->focusPolicy() & Qt::TabFocus) chain.push_back(next);
    }
    QCOMPARE(chain, (QList<QWidget*>{w_->Widget("Memo"), w_->Widget("b_Connect"), w_->Widget("b_Project"),
                                     w_->Widget("b_download")}));

    // What the keyboard reaches at start: the panel is hidden.
    ShowWindow();
    w_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));
    QStringList reached;
    // Each key goes to the widget that holds the focus at that moment, starting at the PIN box.
    // Four presses go once round the three reachable controls and one step further, which shows
    // that the order wraps: after b_Connect comes ed_Pin and not a button of the panel.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(reached, (QStringList{u"Memo"_s, u"b_Connect"_s, u"ed_Pin"_s, u"Memo"_s}));
}

// The rows with empty strings are the delicate ones. An empty text widget already holds one empty
// paragraph, so code that goes by the text alone would mix up an empty log with a log of one empty
// line, and lose the first line of the second row.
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
    // Removes the start line, so that the comparison covers the appended lines and nothing else.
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
    // The start line and the 200 new ones. Log() is expected to count lines as appended, not the
    // rows they wrap into.
    QCOMPARE(w_->Log().size(), 201);
    QCOMPARE(w_->Log().last(), u"řádek 199 dost dlouhý na to, aby se zalomil na šířce okna protokolu"_s);
    QScrollBar* bar = memo->verticalScrollBar();
    // The bar is hidden but still carries the scroll range. If the text fitted the view, value and
    // maximum would both be 0 and the next check would prove nothing.
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // The caret, put at the start above, must have come along to the visible end.
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
}

void TestAppWindow::connectWithoutPartnerSearches()
{
    ShowWindow();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(w_->errorBox->shown.empty());
    // The start line is gone: a press replaces the log instead of adding to it.
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    QVERIFY(w_->form->LinkManager() != nullptr);

    // Nobody answers: the search ends and the window stays as it is.
    const std::string identifier = w_->form->LinkManager()->MyTetheringManager->Identifier();
    // The identifier above is a copy, because this press may put another manager in the old one's
    // place.
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(w_->errorBox->shown.empty());
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    // A different identifier shows that the second press set up a new search and did not just
    // leave the first one running.
    QVERIFY(w_->form->LinkManager()->MyTetheringManager->Identifier() != identifier);
}

void TestAppWindow::shutdownReportInAnyState_data()
{
    QTest::addColumn<bool>("searching");
    QTest::newRow("not connected") << false;
    QTest::newRow("searching") << true;
}

// Calls the handler directly, with no sender. The log and the controls must come out the same
// whether a search runs or nothing was ever started.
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
    // The start line standing alone shows that neither handler wrote to the log.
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
    // Replaces the window from init() by one on the held port, as that port is chosen when the
    // window is made.
    w_ = std::make_unique<ScriptedWindow>(held.Port());
    ShowWindow();

    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    // The error that the click handler raised was caught and shown, once, instead of leaving the
    // event loop.
    QCOMPARE(w_->errorBox->shown.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(w_->errorBox->shown[0]).contains(u"disabled"_s));
    // The handler ended at the failing step: the log was not rewritten.
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
    QVERIFY(w_->ConnectShown());
    QVERIFY(w_->form->isVisible());

    // The next press starts afresh.
    held.Release();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    // Still one: the list gathers errors over the window's whole life, so the second press added
    // none.
    QCOMPARE(w_->errorBox->shown.size(), std::size_t(1));
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
}

// Before the first press there is no link manager, so the close is accepted within the call
// itself.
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
    // The close must be queued before the click, since the click returns only when the handler is
    // through. The handler thus finds its link manager gone in the middle of its own work.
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

    // Unlike a close, the end of the session drops the link manager and leaves the window open,
    // with the start line back in the log.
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

// Brings the window to the state that follows a search without result, so that the tests of the
// typed address need not wait for a real one. It replaces w_; pointers to widgets of the earlier
// window are invalid afterwards.
void TestAppWindow::OfferAddressBox(zorvinka::tether::NameResolver resolveName, TLogSink linkLog)
{
    // The search window of five minutes outlasts the test. A real search that ended by itself
    // would otherwise write its own lines in between.
    w_ = std::make_unique<ScriptedWindow>(
        port_, zorvinka::app::FormEnvironment{}.progressDelay, std::nullopt,
        [&](zorvinka::tether::TetheringSettings& s) {
            s.managerSearchWindow = std::chrono::minutes(5);
            s.log = linkLog;
        },
        std::move(resolveName));
    ShowWindow();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    // The press before this creates the link manager that is passed as the sender. The cast is
    // needed because the form hands it out as const while the handler takes it without.
    w_->form->onSearchFailed(const_cast<TTetheringSpravce*>(w_->form->LinkManager()), TSearchFailure::NotFound, 0);
    QCOMPARE(w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nebyla nalezena"_s, kAddressHint}));
    // The first half guards the second: a missing box gives null and fails the check instead of
    // crashing the test.
    QVERIFY(w_->Widget("ed_Address") && w_->Widget("ed_Address")->isVisible());
}

// Uses the window from init() and waits for its real search to end, where the other address tests
// call the failure handler by hand.
void TestAppWindow::addressBoxOnlyOnceASearchFoundNobody()
{
    // The designed window until then, in the tree as on the screen.
    ShowWindow();
    // Null means that the control does not exist, which is more than being hidden.
    QVERIFY(!w_->Widget("l_Address"));
    QVERIFY(!w_->Widget("ed_Address"));
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(!w_->Widget("ed_Address"));

    // Nobody answers: the hint under the line, and the box it points at.
    QTRY_COMPARE_WITH_TIMEOUT(
        w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nebyla nalezena"_s, kAddressHint}), 15000);
    auto* label = w_->Find<QLabel>("l_Address");
    auto* box = w_->Find<QLineEdit>("ed_Address");
    QVERIFY(label && box);
    QCOMPARE(label->parentWidget(), w_->form.get());
    QCOMPARE(box->parentWidget(), w_->form.get());
    QVERIFY(label->isVisible());
    QVERIFY(box->isVisible());

    QCOMPARE(label->text(), u"Adresa Zorvinky"_s);
    QCOMPARE(label->pos(), QPoint(16, 136));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    QVERIFY(label->height() >= label->fontMetrics().height());
    // The label starts at 136 and the box at 157, so a font of the system may make the label at
    // most 21 pixels high.
    QVERIFY(label->geometry().bottom() < box->y());
    QCOMPARE(label->font(), w_->Widget("l_PIN")->font());
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    QCOMPARE(label->buddy(), box);

    QCOMPARE(box->geometry(), QRect(16, 157, 169, 25));
    QCOMPARE(QFontInfo(box->font()).pixelSize(), 12);
    QVERIFY(!box->font().bold());
    QVERIFY(!box->font().italic());
    QCOMPARE(box->font().family(), w_->form->font().family());
    QCOMPARE(box->text(), QString());
    QCOMPARE(box->maxLength(), 32767);  // no limit of its own
    // In the action panel's place, which is hidden while the box shows.
    QVERIFY(w_->Widget("p_Actions")->geometry().intersects(box->geometry()));
    QVERIFY(!w_->ActionsShown());
    QVERIFY(w_->ConnectShown());

    // Right after the PIN box, for the chain and for the keyboard.
    QList<QWidget*> chain;
    // The same walk round the ring as in tabOrderSkipsHiddenControls(). The box, though created
    // much later than the rest, must come first after ed_Pin and leave the order of the others
    // alone.
    for (QWidget* next = w_->Widget("ed_Pin")->nextInFocusChain(); next != w_->Widget("ed_Pin");
         next = next->nextInFocusChain()) {
        if (next->focusPolicy() & Qt::TabFocus) chain.push_back(next);
    }
    QCOMPARE(chain, (QList<QWidget*>{box, w_->Widget("Memo"), w_->Widget("b_Connect"), w_->Widget("b_Project"),
                                     w_->Widget("b_download")}));
    w_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));
    // Gives the keyboard walk a known start, as the clicks and the new box may have moved the
    // focus.
    w_->Widget("ed_Pin")->setFocus();
    QStringList reached;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(reached, (QStringList{u"ed_Address"_s, u"Memo"_s, u"b_Connect"_s, u"ed_Pin"_s}));

    // The next search that finds nobody makes no second box.
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nebyla nalezena"_s, kAddressHint}), 15000);
    // The press cut the log down to its first line, so the wait above could not be met by the
    // lines of the first search. After the second result there must still be one box and one
    // label.
    QCOMPARE(w_->form->findChildren<QLineEdit*>(u"ed_Address"_s).size(), 1);
    QCOMPARE(w_->form->findChildren<QLabel*>(u"l_Address"_s).size(), 1);
}

// Sets out which failures bring the address box. An empty text in the line column leaves the
// wording unchecked in that row; the number of lines and the offer are checked all the same.
void TestAppWindow::addressOfferedForEveryKindOfNotFound_data()
{
    QTest::addColumn<TSearchFailure>("failure");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("offered");

    const QString blocked = u" - Zorvinka nebyla nalezena; brána firewall tohoto počítače možná blokuje spojení (%1)"_s;
    QTest::newRow("not found") << TSearchFailure::NotFound << u" - Zorvinka nebyla nalezena"_s << true;
    QTest::newRow("behind ufw") << TSearchFailure::NotFoundBehindUfw
                                << blocked.arg(u"sudo ufw allow ZorvinkaTransfer"_s) << true;
    QTest::newRow("behind firewalld") << TSearchFailure::NotFoundBehindFirewalld << QString() << true;
    QTest::newRow("public network") << TSearchFailure::NotFoundOnPublicNetwork
                                    << blocked.arg(u"síť je ve Windows veřejná: nastavte ji jako soukromou"_s) << true;
    // No network to be beyond a router of: joining one is the way on.
    QTest::newRow("no local network") << TSearchFailure::NoLocalNetwork << u" - Počítač není připojen k místní síti"_s
                                      << false;
    // Zorvinka answered: its address is known.
    QTest::newRow("PIN refused") << TSearchFailure::PinRefused << u" - Zorvinka nepřijala PIN"_s << false;
    QTest::newRow("no answer") << TSearchFailure::NoAnswer << u" - Zorvinka neodpověděla"_s << false;
    QTest::newRow("other version") << TSearchFailure::OtherVersion << u" - Zorvinka používá jinou verzi přenosu"_s
                                   << false;
    QTest::newRow("attempts used up") << TSearchFailure::AttemptsUsedUp
                                      << u" - Párování se nezdařilo, stiskněte Připojit znovu"_s << false;
    QTest::newRow("locked") << TSearchFailure::Locked << QString() << false;
}

void TestAppWindow::addressOfferedForEveryKindOfNotFound()
{
    QFETCH(TSearchFailure, failure);
    QFETCH(QString, line);
    QFETCH(bool, offered);

    // The same long search as in OfferAddressBox(), which cannot be used here because it reports a
    // fixed kind of failure and expects the box.
    w_ = std::make_unique<ScriptedWindow>(
        port_, zorvinka::app::FormEnvironment{}.progressDelay, std::nullopt,
        [](zorvinka::tether::TetheringSettings& s) { s.managerSearchWindow = std::chrono::minutes(5); });
    ShowWindow();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    w_->form->onSearchFailed(const_cast<TTetheringSpravce*>(w_->form->LinkManager()), failure, 600);

    const QStringList log = w_->Log();
    // The search line and the reason, and the hint as a third line where the address is offered.
    QCOMPARE(log.size(), offered ? 3 : 2);
    QCOMPARE(log[0], u"Hledám připojení ..."_s);
    // Their own wording stands; the rows leave out what another test words.
    if (!line.isEmpty()) QCOMPARE(log[1], line);
    if (offered) QCOMPARE(log[2], kAddressHint);
    // Without an offer neither control may even be created, so this compares existence; visibility
    // is checked where they exist.
    QCOMPARE(w_->Widget("ed_Address") != nullptr, offered);
    QCOMPARE(w_->Widget("l_Address") != nullptr, offered);
    if (offered) QVERIFY(w_->Widget("ed_Address")->isVisible() && w_->Widget("l_Address")->isVisible());
}

void TestAppWindow::addressBoxWithoutPartnerStates()
{
    OfferAddressBox();
    // Reads both controls without a null check and relies on OfferAddressBox() having made them.
    auto shown = [this] { return w_->Widget("ed_Address")->isVisible() && w_->Widget("l_Address")->isVisible(); };
    w_->Find<QLineEdit>("ed_Address")->setText(u"127.0.0.2"_s);

    // For the rest of the run, wherever "Připojit" stands without a partner.
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QCOMPARE(w_->Log(), QStringList{u"Hledám připojení ..."_s});
    QVERIFY(shown());
    QCOMPARE(w_->Find<QLineEdit>("ed_Address")->text(), u"127.0.0.2"_s);

    w_->form->OnRemoteManagerShutdown(nullptr, "{00000000-0000-0000-0000-000000000000}");
    QCOMPARE(w_->Log(), QStringList{u"...odpojeno"_s});
    QVERIFY(shown());

    // The typed text has to outlast the link manager: it lives in the box, which stays when the
    // manager is dropped.
    w_->form->SessionEnding();
    QCOMPARE(w_->Log(), QStringList{u"... Nepřipojeno ..."_s});
    QVERIFY(shown());
    QCOMPARE(w_->Find<QLineEdit>("ed_Address")->text(), u"127.0.0.2"_s);
}

// Each row gives a typed text, how a name in it resolves, the address the search must ask and the
// line the user sees. Both of the last two are empty when blanks alone were typed, which counts as
// nothing typed and not as an error.
void TestAppWindow::typedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Resolver>("resolver");
    QTest::addColumn<QString>("target");  // what the search asks directly; empty: nothing
    QTest::addColumn<QString>("line");    // under "Hledám připojení ..."; empty: none

    const QString notValid = u" - Adresa Zorvinky není platná: "_s;
    QTest::newRow("IPv4") << u"127.0.0.2"_s << Resolver::System << u"127.0.0.2"_s << QString();
    QTest::newRow("blanks around") << u" \t127.0.0.2  "_s << Resolver::System << u"127.0.0.2"_s << QString();
    QTest::newRow("localhost") << u"localhost"_s << Resolver::System << u"127.0.0.1"_s << QString();
    QTest::newRow("blanks only") << u"   "_s << Resolver::System << QString() << QString();
    QTest::newRow("neither") << u"nicht gültig"_s << Resolver::System << QString() << notValid + u"nicht gültig"_s;
    // Outer blanks are cut off and inner ones stay, so the message quotes "a b" from "  a b ".
    QTest::newRow("inner blanks kept") << u"  a b "_s << Resolver::System << QString() << notValid + u"a b"_s;
    // Many system functions read this as 127.0.0.1. Here it has to be refused, so a typing slip
    // does not become an address.
    QTest::newRow("shortened IPv4") << u"127.1"_s << Resolver::System << QString() << notValid + u"127.1"_s;
    QTest::newRow("multicast") << u"224.0.0.251"_s << Resolver::System << QString() << notValid + u"224.0.0.251"_s;
    // Each control character is shown as one question mark. The letters after the escapes are
    // chosen with care: a hex escape takes in as many hex digits as follow, so an a to f there
    // would become part of it.
    QTest::newRow("control characters") << u"tab\x01let\x7fx"_s << Resolver::System << QString()
                                        << notValid + u"tab?let?x"_s;
    QTest::newRow("name that does not resolve")
        << u"tablet.skola.cz"_s << Resolver::Fails << QString() << notValid + u"tablet.skola.cz"_s;
    QTest::newRow("name that resolves too late")
        << u"tablet"_s << Resolver::Stalls << QString() << notValid + u"tablet"_s;
    QTest::newRow("unknown to the system's resolver")
        << u"zorvinka.invalid"_s << Resolver::System << QString() << notValid + u"zorvinka.invalid"_s;
}

void TestAppWindow::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(Resolver, resolver);
    QFETCH(QString, target);
    QFETCH(QString, line);

    // A name the system does not know goes to a name server.
    if (typed == u"zorvinka.invalid"_s && qEnvironmentVariable("ZT_IN_NETNS") != u"1"_s)
        QSKIP("would ask a name server beyond loopback");
    zorvinka::tether::NameResolver resolveName;
    if (resolver == Resolver::Fails) {
        // The return type is written out because the lambda returns a Failure, which has to become
        // a Result of the type the resolver promises.
        resolveName = [](const std::string&) -> zorvinka::common::Result<std::vector<zorvinka::tether::IPv4Address>> {
            return zorvinka::common::Failure{"Name or service not known"};
        };
    } else if (resolver == Resolver::Stalls) {
        resolveName = [](const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return std::vector<zorvinka::tether::IPv4Address>{*zorvinka::tether::ParseDottedQuad("127.0.0.2")};
        };
    }
    // Made before the window, whose link settings take a sink from it, and in place before the
    // press that writes the lines.
    DiagnosticLines diagnostics;
    OfferAddressBox(resolveName, diagnostics.LinkSink());
    w_->Find<QLineEdit>("ed_Address")->setText(typed);

    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QVERIFY(w_->errorBox->shown.empty());
    QStringList expected{u"Hledám připojení ..."_s};
    if (!line.isEmpty()) expected.push_back(line);
    QCOMPARE(w_->Log(), expected);
    // Empty when the search has no address to ask directly, which is what a refused or blank entry
    // must lead to.
    QCOMPARE(QString::fromStdString(w_->form->LinkManager()->SearchAddress()), target);
    // The search runs, by broadcast at least.
    QVERIFY(w_->ConnectShown());
    QVERIFY(w_->Widget("ed_Address")->isVisible());

    // One line each: which address the search asks, or why none.
    const QStringList asked = diagnostics.Starting("zorvinka link: the searches ask ");
    const QStringList refused = diagnostics.Starting("zorvinka app: the typed address '");
    // Comparing the whole list also proves that there is one such line. The first press, inside
    // OfferAddressBox(), adds none because no box existed then.
    if (!target.isEmpty()) {
        QCOMPARE(asked, QStringList{u"zorvinka link: the searches ask %1 directly as well, besides the broadcast"_s.arg(
                            target)});
    } else {
        QVERIFY(asked.isEmpty());
    }
    // One report for a refused entry and none otherwise. This also guards the index 0 below.
    QCOMPARE(refused.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty()) {
        QVERIFY2(refused[0].contains(u"' is not valid ("_s), qPrintable(refused[0]));
        QVERIFY(refused[0].endsWith(u"); the search asks by broadcast alone"_s));
        // The row with control characters must not carry them into the diagnostic line either; the
        // rule is the one for the log, nothing below 0x20 and no 0x7f.
        for (const QChar c : refused[0]) QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    }
}

void TestAppWindow::nameLookupKeepsTheWindowServing()
{
    // A name whose answer never comes in time: the press ends at the limit,
    // and meanwhile the window's events are served.
    OfferAddressBox([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return std::vector<zorvinka::tether::IPv4Address>{};
    });
    // Not a dotted address, so the press has to go through the resolver.
    w_->Find<QLineEdit>("ed_Address")->setText(u"tablet"_s);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer runs on the window's thread and can fire only if the press serves events while it
    // waits. At 20 ms a wait of 900 ms has room for about 45 ticks; asking for 10 leaves a slow
    // machine some slack.
    timer.start(20);
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    const qint64 ms = took.elapsed();
    // The lower bound shows that the press did wait for the name and did not give up at once. The
    // upper one is wide, to allow for a loaded machine.
    QVERIFY2(ms >= 900, qPrintable(QString::number(ms)));
    QVERIFY2(ms < 10000, qPrintable(QString::number(ms)));
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Adresa Zorvinky není platná: tablet"_s}));
}

void TestAppWindow::closeDuringNameLookup()
{
    OfferAddressBox([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return std::vector<zorvinka::tether::IPv4Address>{};
    });
    w_->Find<QLineEdit>("ed_Address")->setText(u"tablet"_s);
    // Handled while the name resolves.
    QTimer::singleShot(100, w_->form.get(), [this] { w_->form->close(); });
    // The close comes about 100 ms into a lookup that sleeps for 1500, so it is handled inside
    // this call. The form is the timer's context, so the shot is dropped if the form has gone
    // before it.
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);

    // No search starts for a window that is closing, and nothing fails.
    QTRY_VERIFY_WITH_TIMEOUT(!w_->form->isVisible(), 10000);
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(w_->errorBox->shown.empty());
    // Still the lines from OfferAddressBox(): the interrupted press ended before it rewrote the
    // log, and it did not report the name as invalid.
    QCOMPARE(w_->Log(), (QStringList{u"Hledám připojení ..."_s, u" - Zorvinka nebyla nalezena"_s, kAddressHint}));
}

// Supplies main() with a QApplication, which widgets need, and runs the private slots as tests.
// The moc output is included below because a class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"

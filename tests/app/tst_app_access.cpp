// What a screen reader reads of the window, through Qt's accessibility layer,
// which AT-SPI on Linux and UI Automation on Windows both read: names, roles,
// descriptions and label relations; the events on the accessibility bus that
// tell each change of state while the focus stays put, heard by a listener
// process beside the window (tests/app/a11y-listen.py); where the focus goes
// when a control it is on disappears; a keyboard-only upload against
// zorvinka-peer; and, at the scale factor the run is given (QT_SCALE_FACTOR),
// that no text is clipped.
#include "UploadFixture.h"
#include "ProgressWindow.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTimer>
#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;

namespace {

const QString kOk = u" - OK, počkejte na konec instalace v Zorvince"_s;

const QString kCancelled = u" - Přenos zrušen"_s;

// A screen reader's view of the bus: the listener, started beside this
// process, prints each event of this process as a JSON line. Qt's bridge sends
// nothing to a handler installed in-process, so the bus is the only place to
// hear what a screen reader hears.
class BusListener {
public:
    // Empty when this run has no accessibility bus (ZT_A11Y_LISTENER unset).
    QString Start()
    {
        const QString script = qEnvironmentVariable("ZT_A11Y_LISTENER");
        if (script.isEmpty()) return u"no accessibility bus in this run (scripts/a11y-bus-run.sh)"_s;
        process_.setProgram(u"/usr/bin/python3"_s);
        process_.setArguments({script, u"--pid"_s, QString::number(QCoreApplication::applicationPid())});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(30000)) return u"the listener did not start: "_s + process_.errorString();
        return {};
    }
    void Stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) process_.kill();
    }
    bool Running() const { return process_.state() == QProcess::Running; }

    // Reads what has arrived; whether an event of type from a source of role
    // carried text.
    bool Heard(const QString& type, const QString& role, const QString& text)
    {
        Read();
        for (const QJsonObject& e : heard_)
            if (e[u"type"_s].toString() == type && e[u"role"_s].toString() == role && e[u"text"_s].toString() == text)
                return true;
        return false;
    }
    bool Ready()
    {
        Read();
        return ready_;
    }
    void Clear()
    {
        Read();
        heard_.clear();
    }
    QString Heard()
    {
        Read();
        QStringList all;
        for (const QJsonObject& e : heard_)
            all << e[u"type"_s].toString() + u' ' + e[u"role"_s].toString() + u" \""_s + e[u"text"_s].toString() + u'"';
        return all.join(u'\n');
    }

private:
    void Read()
    {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line == "ready")
                ready_ = true;
            else
                heard_.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    QProcess process_;
    bool ready_ = false;
    QList<QJsonObject> heard_;
};

QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// The object that labels control, as a screen reader finds it.
QObject* LabelOf(QObject* control)
{
    const auto labels = Accessible(control)->relations(QAccessible::Label);
    return labels.isEmpty() ? nullptr : labels.first().first->object();
}

}  // namespace

class TestAppAccess : public QObject, private UploadFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void addressBoxLabelledByItsLabel();
    void progressWindow();
    void changeOfStateIsHeardOnTheBus_data();
    void changeOfStateIsHeardOnTheBus();
    void keyboardOnlyUpload();
    void nothingClipped();

private:
    BusListener bus_;
    QString noBus_;
    // With a screen reader listening, Qt's bridge hands each key to the
    // accessibility bus first and delivers it when the bus answers.
    void Tab()
    {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from, Qt::Key_Tab);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != from, 30000);
    }
    QString Focused() const
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }
    // The window's own focus, which it keeps while another window is active
    // and gets back with the activation.
    QString WindowFocus() const { return w_->form->focusWidget() ? w_->form->focusWidget()->objectName() : QString(); }
    void Activate()
    {
        w_->form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));
    }
};

void TestAppAccess::initTestCase()
{
    MakeHome();
    QAccessible::setActive(true);
    noBus_ = bus_.Start();
    if (!noBus_.isEmpty()) return;
    QTRY_VERIFY_WITH_TIMEOUT(bus_.Ready() || !bus_.Running(), 30000);
    QVERIFY(bus_.Running());
    // Registered is not yet known to Qt's bridge: a label renamed until the
    // listener hears it.
    QLabel probe;
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    int round = 0;
    auto rename = [&] {
        probe.setText(u"sonda %1"_s.arg(++round));
        QTest::qWait(50);
        for (int seen = 1; seen <= round; ++seen)
            if (bus_.Heard(u"object:property-change:accessible-name"_s, u"label"_s, u"sonda %1"_s.arg(seen)))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rename(), 30000);
}

void TestAppAccess::cleanupTestCase() { bus_.Stop(); }

void TestAppAccess::init() { OpenWindow(); }

void TestAppAccess::cleanup() { CloseWindow(); }

void TestAppAccess::controls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("labelledBy");
    QTest::addColumn<bool>("focusable");

    const QString pinLabel = u"PIN pro komunikaci s Zorvinkou"_s;
    QTest::newRow("ed_Pin") << u"ed_Pin"_s << int(QAccessible::EditableText) << pinLabel << QString() << u"l_PIN"_s
                            << true;
    QTest::newRow("l_PIN") << u"l_PIN"_s << int(QAccessible::StaticText) << pinLabel << QString() << QString() << false;
    QTest::newRow("Memo") << u"Memo"_s << int(QAccessible::EditableText) << u"Záznam"_s << u"Průběh spojení a přenosu"_s
                          << QString() << true;
    QTest::newRow("b_Connect") << u"b_Connect"_s << int(QAccessible::Button) << u"Připojit"_s << QString() << QString()
                               << true;
    QTest::newRow("p_Connected") << u"p_Connected"_s << int(QAccessible::StaticText) << u"Připojeno"_s << QString()
                                 << QString() << false;
    QTest::newRow("b_Project") << u"b_Project"_s << int(QAccessible::Button) << u"Nahrát data projektu do Zorvinky"_s
                               << QString() << QString() << true;
    QTest::newRow("b_download") << u"b_download"_s << int(QAccessible::Button)
                                << u"Stáhnout uživatelská data vrstev z Zorvinky"_s << u"Zatím není k dispozici"_s
                                << QString() << true;
    // Decorative: Qt keeps it in the tree, without a name.
    QTest::newRow("Image1") << u"Image1"_s << int(QAccessible::Graphic) << QString() << QString() << QString() << false;
}

void TestAppAccess::controls()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, labelledBy);
    QFETCH(bool, focusable);

    w_->Widget("p_Actions")->show();
    w_->Widget("p_Connected")->show();
    QWidget* widget = w_->Widget(control.toLatin1().constData());
    QAccessibleInterface* accessible = Accessible(widget);
    QVERIFY(accessible && accessible->isValid());
    QCOMPARE(int(accessible->role()), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
    QCOMPARE(bool(accessible->state().focusable), focusable);
    QObject* label = LabelOf(widget);
    QCOMPARE(label ? label->objectName() : QString(), labelledBy);
    if (!labelledBy.isEmpty()) {
        // The relation both ways, as the label's buddy.
        const auto labelled = Accessible(label)->relations(QAccessible::Labelled);
        QVERIFY(!labelled.isEmpty());
        QCOMPARE(labelled.first().first->object(), widget);
    }
    // No caption carries a shortcut.
    QCOMPARE(accessible->text(QAccessible::Accelerator), QString());
    if (control == u"b_download") QVERIFY(accessible->state().disabled);
    // Reachable from the window, as a screen reader walks the tree.
    QAccessibleInterface* up = accessible;
    while (up && up->object() != w_->form.get()) up = up->parent();
    QVERIFY(up);
}

void TestAppAccess::addressBoxLabelledByItsLabel()
{
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    w_->form->onSearchFailed(const_cast<TTetheringSpravce*>(w_->form->LinkManager()), TSearchFailure::NotFound, 0);
    QWidget* box = w_->Widget("ed_Address");
    QVERIFY(box);
    QCOMPARE(Accessible(box)->text(QAccessible::Name), u"Adresa Zorvinky"_s);
    QCOMPARE(LabelOf(box), w_->Widget("l_Address"));
}

void TestAppAccess::progressWindow()
{
    zorvinka::ui::WorkProgress progress;
    progress.SetTotals(3, 2000);
    progress.SetDone(1, 500);
    zorvinka::app::ProgressWindow window(zorvinka::app::WorkKind::Sending, progress, w_->form.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* dialog = Accessible(&window);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), u"ZorvinkaTransfer"_s);

    auto* step = window.findChild<QLabel*>(u"l_Step"_s);
    auto* bar = window.findChild<QProgressBar*>(u"pb_Progress"_s);
    auto* cancel = window.findChild<QPushButton*>(u"b_Storno"_s);
    QVERIFY(step && bar && cancel);
    QCOMPARE(Accessible(step)->text(QAccessible::Name), u"Posílání projektu do Zorvinky"_s);
    QAccessibleInterface* barAccessible = Accessible(bar);
    QCOMPARE(barAccessible->role(), QAccessible::ProgressBar);
    QCOMPARE(barAccessible->text(QAccessible::Name), u"Posílání projektu do Zorvinky"_s);
    QCOMPARE(LabelOf(bar), step);
    QAccessibleValueInterface* value = barAccessible->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 1000);
    QCOMPARE(value->currentValue().toInt(), 250);
    QAccessibleInterface* storno = Accessible(cancel);
    QCOMPARE(storno->role(), QAccessible::Button);
    QCOMPARE(storno->text(QAccessible::Name), u"Storno"_s);
    QVERIFY(storno->state().focusable);
    // Every part is in the dialog's tree.
    QList<QObject*> children;
    for (int i = 0; i < dialog->childCount(); ++i) children.push_back(dialog->child(i)->object());
    for (QObject* part : {static_cast<QObject*>(step), static_cast<QObject*>(bar), static_cast<QObject*>(cancel)})
        QVERIFY(children.contains(part));

    // Cancelling renames the bar with its step.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(barAccessible->text(QAccessible::Name), u"Ruší se …"_s);
}

enum class Change {
    Connected,
    FailedSearch,
    Disconnected,
    UploadDone,
    UploadCancelled
};

void TestAppAccess::changeOfStateIsHeardOnTheBus_data()
{
    QTest::addColumn<int>("change");
    // The line the log gets (text-changed:insert on "Záznam"), empty: none.
    QTest::addColumn<QString>("logLine");
    // What appears as a notification, which Orca speaks wherever the focus is.
    QTest::addColumn<QString>("notice");
    // Where the focus is before and after.
    QTest::addColumn<QString>("focusBefore");
    QTest::addColumn<QString>("focusAfter");

    QTest::newRow("connected") << int(Change::Connected) << u"Zorvinka ... připojen"_s << u"Připojeno"_s
                               << u"b_Connect"_s << u"b_Project"_s;
    QTest::newRow("failed search") << int(Change::FailedSearch) << u" - Zorvinka nepřijala PIN"_s
                                   << u" - Zorvinka nepřijala PIN"_s << u"ed_Pin"_s << u"ed_Pin"_s;
    QTest::newRow("disconnected") << int(Change::Disconnected) << u"...odpojeno"_s << u"...odpojeno"_s << u"b_Project"_s
                                  << u"b_Connect"_s;
    QTest::newRow("upload done") << int(Change::UploadDone) << kOk << kOk << u"b_Project"_s << u"b_Project"_s;
    QTest::newRow("upload cancelled") << int(Change::UploadCancelled) << kCancelled << kCancelled << u"b_Project"_s
                                      << u"b_Project"_s;
}

void TestAppAccess::changeOfStateIsHeardOnTheBus()
{
    QFETCH(int, change);
    QFETCH(QString, logLine);
    QFETCH(QString, notice);
    QFETCH(QString, focusBefore);
    QFETCH(QString, focusAfter);
    if (!noBus_.isEmpty()) QSKIP(qPrintable(noBus_));

    const auto which = Change(change);
    QString project;
    if (which == Change::UploadCancelled) {
        // The progress window at once, so that "Storno" is there to press.
        CloseWindow();
        OpenWindow(std::chrono::milliseconds(0));
    }
    if (which == Change::UploadDone || which == Change::UploadCancelled) {
        project = scratch_->filePath(u"Sběrnice/Sběrnice.opx"_s);
        QVERIFY(QDir().mkpath(QFileInfo(project).path()));
        QVERIFY(WriteFile(project, "<projekt/>"));
        if (which == Change::UploadCancelled) {
            // Enough to pack that the cancel comes in the middle of it.
            QByteArray noise(1 << 20, Qt::Uninitialized);
            for (int i = 0; i < 16; ++i) {
                for (char& c : noise) c = char(QRandomGenerator::global()->generate());
                QVERIFY(WriteFile(QFileInfo(project).path() + u"/data%1.bin"_s.arg(i), noise));
            }
        }
    }
    Activate();
    if (which != Change::Connected && which != Change::FailedSearch) Connect();
    if (which == Change::FailedSearch) QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    if (which == Change::Connected) {
        peer_ = std::make_unique<PeerProcess>(port_, scratch_->filePath(u"inbox"_s));
        QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"ready"_s) == 1, qPrintable(peer_->Diagnostics()), 30000);
    }
    w_->Widget(focusBefore.toLatin1().constData())->setFocus();
    QCOMPARE(WindowFocus(), focusBefore);
    bus_.Clear();

    switch (which) {
    case Change::Connected:
        QTest::keyClick(w_->form->focusWidget(), Qt::Key_Space);
        break;
    case Change::FailedSearch:
        w_->form->onSearchFailed(const_cast<TTetheringSpravce*>(w_->form->LinkManager()), TSearchFailure::PinRefused,
                                 0);
        break;
    case Change::Disconnected:
        w_->form->OnRemoteManagerShutdown(nullptr, "{00000000-0000-0000-0000-000000000000}");
        break;
    case Change::UploadDone:
        Upload(project);
        break;
    case Change::UploadCancelled: {
        // "Storno" as soon as the packing window shows, from inside the upload.
        QTimer storno;
        QObject::connect(&storno, &QTimer::timeout, &storno, [this] {
            for (auto* window : w_->form->findChildren<zorvinka::app::ProgressWindow*>())
                if (window->isVisible() && window->Kind() == zorvinka::app::WorkKind::Packing)
                    if (auto* button = window->findChild<QPushButton*>(u"b_Storno"_s); button && button->isEnabled())
                        button->click();
        });
        storno.start(5);
        Upload(project);
        break;
    }
    }
    QTRY_VERIFY_WITH_TIMEOUT(w_->Log().contains(logLine), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(bus_.Heard(u"object:text-changed:insert"_s, u"text"_s, logLine), qPrintable(bus_.Heard()),
                              30000);
    QTRY_VERIFY2_WITH_TIMEOUT(bus_.Heard(u"object:state-changed:showing"_s, u"notification"_s, notice),
                              qPrintable(bus_.Heard()), 30000);
    // Xvfb has no window manager to hand the activation back from the
    // progress window.
    QCOMPARE(WindowFocus(), focusAfter);
}

void TestAppAccess::keyboardOnlyUpload()
{
    const QString project = scratch_->filePath(u"Klávesnice/Klávesnice.opx"_s);
    QVERIFY(QDir().mkpath(QFileInfo(project).path()));
    QVERIFY(WriteFile(project, "<projekt/>"));
    Activate();

    peer_ = std::make_unique<PeerProcess>(port_, scratch_->filePath(u"inbox"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"ready"_s) == 1, qPrintable(peer_->Diagnostics()), 30000);
    // PIN box, log, "Připojit": the designed order.
    QCOMPARE(Focused(), u"ed_Pin"_s);
    Tab();
    Tab();
    QCOMPARE(Focused(), u"b_Connect"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 30000);
    // "Připojit" went with the focus on it: the upload button has it now.
    QCOMPARE(Focused(), u"b_Project"_s);

    // The focus while the panel is hidden, seen from inside the dialog.
    QString focusDuringUpload;
    w_->openDialog->answers.push_back(QDir::toNativeSeparators(project).toStdString());
    w_->openDialog->onExecute = [&] { focusDuringUpload = Focused(); };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log().value(8), kOk, 30000);
    QCOMPARE(focusDuringUpload, u"Memo"_s);
    QCOMPARE(Focused(), u"b_Project"_s);
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"installed"_s) == 1, 30000);
}

void TestAppAccess::nothingClipped()
{
    // Every text in the box that shows it, with the room the control's
    // style needs around it, at the scale factor of this run.
    auto fits = [](QWidget* w, const QString& text) {
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(text) &&
                   label->contentsRect().height() >= label->fontMetrics().height();
        // A button's frame and margins take a few pixels on each side.
        return w->contentsRect().width() - 8 >= w->fontMetrics().horizontalAdvance(text) &&
               w->contentsRect().height() - 4 >= w->fontMetrics().height();
    };
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    w_->form->onSearchFailed(const_cast<TTetheringSpravce*>(w_->form->LinkManager()), TSearchFailure::NotFound, 0);
    w_->Widget("p_Actions")->show();
    w_->Widget("p_Connected")->show();
    for (const char* name : {"l_PIN", "b_Connect", "p_Connected", "b_Project", "b_download", "l_Address"}) {
        QWidget* w = w_->Widget(name);
        const QString text =
            qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text() : static_cast<QPushButton*>(w)->text();
        QVERIFY2(fits(w, text), name);
    }
    auto* pin = w_->Find<QLineEdit>("ed_Pin");
    QVERIFY(pin->height() >= pin->fontMetrics().height());

    zorvinka::ui::WorkProgress progress;
    progress.SetTotals(123456, 9876543210ull);
    progress.SetDone(123455, 9876543209ull);
    for (auto kind :
         {zorvinka::app::WorkKind::Packing, zorvinka::app::WorkKind::Sending, zorvinka::app::WorkKind::Storing}) {
        zorvinka::app::ProgressWindow window(kind, progress, w_->form.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(150);  // one refresh of the figures
        for (auto* label : window.findChildren<QLabel*>())
            QVERIFY2(fits(label, label->text()), qPrintable(label->text()));
        if (auto* cancel = window.findChild<QPushButton*>(u"b_Storno"_s)) QVERIFY(fits(cancel, cancel->text()));
        // The picture as the screen shows it.
        const QPixmap shot = window.grab();
        QCOMPARE(shot.devicePixelRatio(), window.devicePixelRatioF());
        if (kind == zorvinka::app::WorkKind::Sending && qEnvironmentVariable("QT_SCALE_FACTOR") == u"2"_s) {
            QCOMPARE(shot.size(), window.size() * 2);
            // Kept where the build says, for a look by eye.
            if (const QString folder = qEnvironmentVariable("ZT_SCREENSHOT_DIR"); !folder.isEmpty()) {
                QVERIFY(shot.save(folder + u"/progress-200.png"_s));
                QVERIFY(w_->form->grab().save(folder + u"/window-200.png"_s));
            }
        }
    }
}

QTEST_MAIN(TestAppAccess)
#include "tst_app_access.moc"

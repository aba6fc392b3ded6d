// Long work while the window lives: the upload's progress window and its
// figures, "Storno" while packing and while sending, a close in the middle of
// an upload, and link events held while a handler or the upload works. The real
// window against zorvinka-peer; the progress window shows at once here.
#include "UploadFixture.h"
#include "ProgressWindow.h"
#include "QtEventDispatcher.h"

#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <map>
#include <functional>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;
using namespace zorvinka::app;

namespace {

// The log up to the line before packing.
QStringList FirstLines(const QString& prj, const QString& dir) { return NineLines(prj, dir).mid(0, 7); }

const QString kSending = u" - posíláme projekt do Zorvinky"_s;
const QString kDone = u" - OK, počkejte na konec instalace v Zorvince"_s;
const QString kCancelled = u" - Přenos zrušen"_s;
const QString kFailed = u" - Přenos se nezdařil"_s;

// The line an upload ended with, as the partner hears it.
QList<QStringList> Told(const QString& line) { return {{u"text"_s, u"@TEXT"_s, line}}; }

struct Sample {
    WorkKind kind;
    zorvinka::ui::WorkProgress::Figures figures;
};

// Looks at the progress window every few milliseconds from inside the
// upload's nested loops, and lets a test act on what it sees.
class ProgressWatch {
public:
    explicit ProgressWatch(QWidget* form)
    {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, form] {
            for (ProgressWindow* window : form->findChildren<ProgressWindow*>()) {
                if (!window->isVisible()) continue;
                samples.append({window->Kind(), window->Figures()});
                if (act) act(*window);
            }
        });
        timer_.start(2);
    }
    QList<Sample> Of(WorkKind kind) const
    {
        QList<Sample> found;
        for (const Sample& s : samples)
            if (s.kind == kind) found.append(s);
        return found;
    }

    QList<Sample> samples;
    std::function<void(ProgressWindow&)> act;

private:
    QTimer timer_;
};

// The largest buffer TCP may grow a socket's queue to (the third figure of
// net.ipv4.tcp_rmem or tcp_wmem).
qint64 MaxSocketBuffer(const char* name)
{
    QFile file(u"/proc/sys/net/ipv4/"_s + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly)) return 32 << 20;
    const QList<QByteArray> figures = file.readAll().simplified().split(' ');
    return figures.size() == 3 ? figures[2].toLongLong() : 32 << 20;
}

void PressStorno(ProgressWindow& window)
{
    if (auto* storno = window.findChild<QPushButton*>(u"b_Storno"_s); storno && storno->isEnabled()) storno->click();
}

}  // namespace

class TestAppProgress : public QObject, protected UploadFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadShowsItsStepsWithFiguresUpToTheTotal();
    void stornoWhilePackingEndsTheUploadQuietly();
    void stornoWhileSendingLeavesThePartnerNothing();
    void closeDuringTheUploadCancelsItThenCloses_data();
    void closeDuringTheUploadCancelsItThenCloses();
    void aStreamThatCannotBeSentShowsItsBoxAndFails();
    void handedOverEventsWaitForAHandlerThatWaits();
    void stornoAgainstAStalledPartnerEndsAtOnceThenTheLinkIsDown();
    void aTabletLeavingDuringTheUploadIsHeardOfAfterIt();
    void aLinkEventInASendsBoxEndsTheUploadAsItLeftTheWindow_data();
    void aLinkEventInASendsBoxEndsTheUploadAsItLeftTheWindow();
    void closeEndsAtOnceWhateverWaitsOnThePartner_data();
    void closeEndsAtOnceWhateverWaitsOnThePartner();

private:
    // count files of fileSize pseudo-random bytes (they do not shrink), and
    // the project file; returns the project file.
    QString MakeProject(const QString& name, int count, qsizetype fileSize);
};

void TestAppProgress::initTestCase() { MakeHome(); }

void TestAppProgress::init() { OpenWindow(std::chrono::milliseconds(0)); }

void TestAppProgress::cleanup()
{
    if (peer_) ResumeProcess(peer_->Pid());
    CloseWindow();
}

QString TestAppProgress::MakeProject(const QString& name, int count, qsizetype fileSize)
{
    const QString root = scratch_->filePath(name);
    QRandomGenerator random(42);
    QByteArray content(fileSize, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        random.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
        if (!WriteFile(root + u"/data/část %1.bin"_s.arg(i), content)) return {};
    }
    if (!WriteFile(root + u'/' + name + u".opx"_s, "<projekt/>\n")) return {};
    return root + u'/' + name + u".opx"_s;
}

void TestAppProgress::uploadShowsItsStepsWithFiguresUpToTheTotal()
{
    const qsizetype fileSize = 4 << 20;
    const QString project = MakeProject(u"Měřený"_s, 4, fileSize);
    QVERIFY(!project.isEmpty());
    Connect();

    ProgressWatch watch(w_->form.get());
    Upload(project);
    QCOMPARE(w_->Log(), FirstLines(u"Měřený"_s, QFileInfo(project).path()) + (QStringList{kSending, kDone}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());

    // Every figure only grows and never passes its total.
    const std::uint64_t projectBytes = 4 * fileSize + 11;
    for (WorkKind kind : {WorkKind::Packing, WorkKind::Sending}) {
        const QList<Sample> seen = watch.Of(kind);
        QVERIFY2(!seen.isEmpty(), "the step's progress window was not shown");
        for (qsizetype i = 0; i < seen.size(); ++i) {
            const auto& f = seen[i].figures;
            QVERIFY(f.bytesDone <= f.bytesTotal && f.filesDone <= f.filesTotal);
            if (i > 0) {
                QVERIFY(f.bytesDone >= seen[i - 1].figures.bytesDone);
                QVERIFY(f.filesDone >= seen[i - 1].figures.filesDone);
            }
        }
    }
    const auto packing = watch.Of(WorkKind::Packing).constLast().figures;
    QCOMPARE(packing.filesTotal, std::uint64_t(5));
    QCOMPARE(packing.bytesTotal, projectBytes);
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 5, 30000);
    const auto sending = watch.Of(WorkKind::Sending).constLast().figures;
    QCOMPARE(sending.bytesTotal, std::uint64_t(peer_->Events(u"resource"_s).constLast().value(u"size"_s).toDouble()));
    QCOMPARE(Received(), UploadSequence(u"Měřený"_s));
}

void TestAppProgress::stornoWhilePackingEndsTheUploadQuietly()
{
    const QString project = MakeProject(u"Zrušený"_s, 12, 4 << 20);
    QVERIFY(!project.isEmpty());
    Connect();

    ProgressWatch watch(w_->form.get());
    watch.act = [](ProgressWindow& window) {
        if (window.Kind() == WorkKind::Packing && window.Figures().bytesDone > 0) PressStorno(window);
    };
    Upload(project);
    QCOMPARE(w_->Log(), FirstLines(u"Zrušený"_s, QFileInfo(project).path()) + (QStringList{kCancelled}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());

    // The link is as it was: the next upload goes through, and the partner
    // heard the cancel between the third text and that upload.
    watch.act = nullptr;
    const QString small = MakeProject(u"Další"_s, 1, 1000);
    Upload(small);
    QCOMPARE(w_->Log().constLast(), kDone);
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 9, 30000);
    QCOMPARE(Received(), UploadSequence(u"Zrušený"_s).mid(0, 3) + Told(kCancelled) + UploadSequence(u"Další"_s));
}

void TestAppProgress::stornoWhileSendingLeavesThePartnerNothing()
{
    // More than the two sockets can hold while the partner does not read.
    const int files = int((MaxSocketBuffer("tcp_rmem") + MaxSocketBuffer("tcp_wmem")) / (4 << 20)) + 4;
    const QString project = MakeProject(u"Přerušený"_s, files, 4 << 20);
    QVERIFY(!project.isEmpty());
    Connect();

    // The partner stops reading as the stream is about to go, so the send is
    // surely under way when "Storno" is pressed; it reads again after that.
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    const auto stall = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (memo->toPlainText().endsWith(kSending)) QVERIFY(PauseProcess(peer_->Pid()));
    });
    ProgressWatch watch(w_->form.get());
    bool pressed = false;
    watch.act = [&](ProgressWindow& window) {
        if (window.Kind() != WorkKind::Sending || pressed) return;
        pressed = true;
        PressStorno(window);
        QVERIFY(ResumeProcess(peer_->Pid()));
    };
    Upload(project);
    QObject::disconnect(stall);
    QVERIFY(pressed);
    QCOMPARE(w_->Log(), FirstLines(u"Přerušený"_s, QFileInfo(project).path()) + (QStringList{kSending, kCancelled}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());

    // Without a new "Připojit", the next upload reaches the partner.
    watch.act = nullptr;
    const QString small = MakeProject(u"Po zrušení"_s, 1, 1000);
    Upload(small);
    QCOMPARE(w_->Log().constLast(), kDone);
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 10, 30000);
    QCOMPARE(Received(), UploadSequence(u"Přerušený"_s).mid(0, 4) + Told(kCancelled) + UploadSequence(u"Po zrušení"_s));
    // Of the cancelled stream the partner keeps no file.
    peer_->Stop();
    for (const QString& path : FileTree(scratch_->filePath(u"inbox"_s)).keys())
        QVERIFY2(!path.contains(u"Přerušený"_s), qPrintable(path));
}

void TestAppProgress::closeDuringTheUploadCancelsItThenCloses_data()
{
    QTest::addColumn<int>("during");
    // For a text: the log line after which the partner stops reading, so
    // that the text is surely under way ("" stops it before the upload).
    QTest::addColumn<QString>("stallAfter");
    // The partner goes away for good while the dialog is open, and the link
    // has seen its connection end: the first text fails at once with the
    // framework's box, and the window is closed while that box is open.
    QTest::addColumn<bool>("vanishes");
    QTest::addColumn<int>("texts");
    // How many of the upload's first lines the log keeps, and what follows.
    QTest::addColumn<int>("kept");
    QTest::addColumn<QStringList>("tail");
    // A close stops the link under a text; no step after it starts.
    QTest::newRow("the first text") << int(WorkKind::SendingText) << QString() << false << 1 << 3 << QStringList{};
    QTest::newRow("packing") << int(WorkKind::Packing) << QString() << false << 3 << 7 << QStringList{kCancelled};
    QTest::newRow("the text before the stream")
        << int(WorkKind::SendingText) << u" - komprimace souborů ..."_s << false << 4 << 7 << QStringList{};
    // Not even a box, with its own event loop, lets the upload go on.
    QTest::newRow("the box of the first text")
        << int(WorkKind::SendingText) << QString() << true << 0 << 3 << QStringList{};
}

void TestAppProgress::closeDuringTheUploadCancelsItThenCloses()
{
    QFETCH(int, during);
    QFETCH(QString, stallAfter);
    QFETCH(bool, vanishes);
    QFETCH(int, texts);
    QFETCH(int, kept);
    QFETCH(QStringList, tail);
    const QString project = MakeProject(u"Zavíraný"_s, 12, 4 << 20);
    QVERIFY(!project.isEmpty());
    Connect();
    const qint64 peerPid = peer_->Pid();
    bool closed = false;
    // The box is a real modal one: the close comes inside the box's loop,
    // and must close the box with the window.
    bool closedWithTheWindow = true;
    if (vanishes) {
        QFile::remove(ArchivePath());
        w_->openDialog->onExecute = [this, peerPid] {
            QVERIFY(KillProcess(peerPid));
            // As the keep-alive finds a dead partner's connection, at once.
            const TTetheringSpravce* link = w_->form->LinkManager();
            link->MyTetheringAppProfile->Disconnect(link->MyTetheringManager->RemoteProfiles()[0]);
        };
        w_->messageBox->onShow = [&](const std::string&) {
            QMessageBox box(QMessageBox::NoIcon, u"ZorvinkaTransfer"_s, u"chyba"_s, QMessageBox::Ok, w_->form.get());
            closed = true;
            QTimer::singleShot(0, w_->form.get(), [this] { w_->form->close(); });
            QTimer::singleShot(10000, &box, [&] {
                closedWithTheWindow = false;
                box.reject();
            });
            box.exec();
        };
    }

    const bool stalls = during == int(WorkKind::SendingText) && !vanishes;
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    // Stopped as the dialog opens: whatever the connect left under way has
    // settled by then, and the first text is the next thing to wait on it.
    if (stalls && stallAfter.isEmpty()) w_->openDialog->onExecute = [peerPid] { QVERIFY(PauseProcess(peerPid)); };
    const auto stall = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (stalls && !stallAfter.isEmpty() && memo->toPlainText().endsWith(stallAfter)) QVERIFY(PauseProcess(peerPid));
    });
    ProgressWatch watch(w_->form.get());
    watch.act = [&](ProgressWindow& window) {
        if (!vanishes && int(window.Kind()) == during && !closed &&
            (stallAfter.isEmpty() || memo->toPlainText().endsWith(stallAfter))) {
            closed = true;
            w_->form->close();
            QVERIFY(ResumeProcess(peerPid));
        }
    };
    Upload(project);
    QObject::disconnect(stall);
    QVERIFY(closed);
    QVERIFY(closedWithTheWindow);
    QCOMPARE(w_->Log(), FirstLines(u"Zavíraný"_s, QFileInfo(project).path()).mid(0, kept) + tail);
    // The close comes once the upload has ended, and takes the link with it.
    QTRY_VERIFY(!w_->form->isVisible());
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(w_->errorBox->shown.empty());
    QCOMPARE(w_->messageBox->shown.size(), std::size_t(vanishes ? 1 : 0));
    // A close is final: not even a box lets the upload go on to packing.
    if (vanishes) QVERIFY(!QFile::exists(ArchivePath()));
    // What the partner acknowledged it reports a moment later. A text the
    // close cut short may still have reached it whole before the link went.
    const int atLeast = stalls ? texts - 1 : texts;
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) >= atLeast, 10000);
    peer_->Stop();
    const QList<QStringList> received = Received();
    QVERIFY2(received == UploadSequence(u"Zavíraný"_s).mid(0, texts) ||
                 received == UploadSequence(u"Zavíraný"_s).mid(0, atLeast),
             qPrintable(u"%1 resources"_s.arg(received.size())));
}

void TestAppProgress::aStreamThatCannotBeSentShowsItsBoxAndFails()
{
    const QString project = MakeProject(u"Nedoručený"_s, 1, 1000);
    QVERIFY(!project.isEmpty());
    Connect();

    // The archive goes missing just before it is to be sent.
    const QString archive = ArchivePath();
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (memo->toPlainText().endsWith(kSending)) QFile::remove(archive);
    });
    Upload(project);
    // As the system spells the path: one kind of separator, on Windows "\".
    QCOMPARE(w_->messageBox->shown,
             std::vector<std::string>{"Chybí soubor k poslání: " + QDir::toNativeSeparators(archive).toStdString()});
    QCOMPARE(w_->Log(), FirstLines(u"Nedoručený"_s, QFileInfo(project).path()) + (QStringList{kSending, kFailed}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->ConnectedShown());
    QVERIFY(w_->errorBox->shown.empty());
    // The connection was not touched: the partner hears how it ended.
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 5, 30000);
    QCOMPARE(Received(), UploadSequence(u"Nedoručený"_s).mid(0, 4) + Told(kFailed));
}

void TestAppProgress::handedOverEventsWaitForAHandlerThatWaits()
{
    QtEventDispatcher dispatcher;
    QStringList order;
    dispatcher.Post([&] {
        order << u"A begins"_s;
        dispatcher.Post([&] { order << u"B"_s; });
        // A nested loop, as a handler waiting for long work runs one.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        order << u"A ends"_s;
    });
    QTRY_COMPARE(order, (QStringList{u"A begins"_s, u"A ends"_s, u"B"_s}));
}

void TestAppProgress::stornoAgainstAStalledPartnerEndsAtOnceThenTheLinkIsDown()
{
    const QString project = MakeProject(u"Zaseknutý"_s, 16, 4 << 20);
    QVERIFY(!project.isEmpty());
    Connect();

    // The partner stops reading once the stream is under way.
    const qint64 peerPid = peer_->Pid();
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    const auto stall = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (memo->toPlainText().endsWith(kSending)) QVERIFY(PauseProcess(peerPid));
    });
    ProgressWatch watch(w_->form.get());
    QElapsedTimer sincePressed;
    watch.act = [&](ProgressWindow& window) {
        if (window.Kind() != WorkKind::Sending || sincePressed.isValid()) return;
        sincePressed.start();
        PressStorno(window);
    };
    Upload(project);
    const qint64 took = sincePressed.elapsed();
    QObject::disconnect(stall);
    QVERIFY(sincePressed.isValid());
    // The reconnect does not keep the cancel waiting on the stalled partner:
    // that wait would last the handshake's limit (10 s). The bound catches
    // that wait and nothing less: it is no speed target for a loaded run.
    qInfo("the cancelled upload ended %lld ms after Storno", took);
    QVERIFY2(took < 5000, qPrintable(u"the cancelled upload ended %1 ms after Storno"_s.arg(took)));
    QCOMPARE(w_->Log(), FirstLines(u"Zaseknutý"_s, QFileInfo(project).path()) + (QStringList{kSending, kCancelled}));
    QVERIFY(w_->messageBox->shown.empty());

    // The phone then drops off the network for good: the reconnect fails
    // without a box, and the window shows the link as down.
    peer_->Kill();
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"...odpojeno"_s}, 40000);
    QVERIFY(w_->ConnectShown() && !w_->ConnectedShown() && !w_->ActionsShown());
    QVERIFY(!w_->form->LinkManager()->pripojeno);
    QVERIFY(w_->messageBox->shown.empty());
    QVERIFY(w_->errorBox->shown.empty());
}

void TestAppProgress::aTabletLeavingDuringTheUploadIsHeardOfAfterIt()
{
    const QString project = MakeProject(u"Třída"_s, 12, 4 << 20);
    QVERIFY(!project.isEmpty());

    // Two tablets in one classroom, with the same PIN.
    std::map<QString, std::unique_ptr<PeerProcess>> tablets;
    for (const QString& name : {u"Tablet A"_s, u"Tablet B"_s}) {
        auto& tablet = tablets[name];
        tablet = std::make_unique<PeerProcess>(port_, scratch_->filePath(name), QStringList{u"--profile"_s, name});
        QTRY_VERIFY2_WITH_TIMEOUT(tablet->Count(u"ready"_s) == 1, qPrintable(tablet->Diagnostics()), 30000);
    }
    LogRecorder recorder(w_->Find<QPlainTextEdit>("Memo"));
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    // Each tablet's profiles end in a connect to the first profile reported.
    const auto connects = [&] { return recorder.Lines().filter(u" ... připojen"_s).size(); };
    QTRY_VERIFY_WITH_TIMEOUT(connects() == 2, 30000);
    const QString partner = QString::fromStdString(w_->form->LinkManager()->VzdalenyProfil());
    QVERIFY(tablets.count(partner) == 1);
    PeerProcess& other = *tablets[partner == u"Tablet A"_s ? u"Tablet B"_s : u"Tablet A"_s];

    // The other tablet leaves, announcing it, while the archive is packed.
    const qsizetype before = recorder.Lines().size();
    ProgressWatch watch(w_->form.get());
    bool left = false;
    watch.act = [&](ProgressWindow& window) {
        if (window.Kind() != WorkKind::Packing || left || window.Figures().bytesDone == 0) return;
        left = true;
        other.Stop();
    };
    Upload(project);
    QVERIFY(left);

    // The nine lines stand together; the tablet's leaving follows them.
    const QStringList nine = NineLines(u"Třída"_s, QFileInfo(project).path());
    const QStringList after =
        nine + QStringList{u"...odpojeno"_s, partner + u" ... nalezen"_s, partner + u" ... připojen"_s};
    QTRY_COMPARE_WITH_TIMEOUT(recorder.Lines().mid(before), after, 30000);

    // The partner has the whole archive, byte for byte.
    PeerProcess& got = *tablets[partner];
    QTRY_VERIFY2_WITH_TIMEOUT(got.Count(u"installed"_s) == 1, qPrintable(got.Diagnostics()), 30000);
    QCOMPARE(ReceivedResources(got), UploadSequence(u"Třída"_s));
    QCOMPARE(ReadFile(got.Events(u"resource"_s).constLast().value(u"path"_s).toString()), ReadFile(ArchivePath()));
}

void TestAppProgress::aLinkEventInASendsBoxEndsTheUploadAsItLeftTheWindow_data()
{
    QTest::addColumn<bool>("partnerLeaves");
    // The only tablet: its profile goes with it, nothing left to connect to.
    QTest::newRow("the partner leaves") << true;
    // The partner is chosen anew, and connected again.
    QTest::newRow("another tablet leaves") << false;
}

void TestAppProgress::aLinkEventInASendsBoxEndsTheUploadAsItLeftTheWindow()
{
    QFETCH(bool, partnerLeaves);
    const QString project = MakeProject(u"Krabice"_s, 1, 1000);
    QVERIFY(!project.isEmpty());

    // With one tablet, the partner is the one that leaves.
    std::map<QString, std::unique_ptr<PeerProcess>> tablets;
    const QStringList names = partnerLeaves ? QStringList{u"Tablet A"_s} : QStringList{u"Tablet A"_s, u"Tablet B"_s};
    for (const QString& name : names) {
        auto& tablet = tablets[name];
        tablet = std::make_unique<PeerProcess>(port_, scratch_->filePath(name), QStringList{u"--profile"_s, name});
        QTRY_VERIFY2_WITH_TIMEOUT(tablet->Count(u"ready"_s) == 1, qPrintable(tablet->Diagnostics()), 30000);
    }
    LogRecorder recorder(w_->Find<QPlainTextEdit>("Memo"));
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.Lines().filter(u" ... připojen"_s).size() == names.size(), 30000);
    const QString partner = QString::fromStdString(w_->form->LinkManager()->VzdalenyProfil());
    const QString other = partner == u"Tablet A"_s ? u"Tablet B"_s : u"Tablet A"_s;
    const QStringList leftAs =
        partnerLeaves ? QStringList{u"...odpojeno"_s} : QStringList{partner + u" ... připojen"_s};

    // The archive goes missing before its send, whose box hands the window
    // to the user; a tablet leaves meanwhile, and the box waits until the
    // window has shown what that means.
    const QString archive = ArchivePath();
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (memo->toPlainText().endsWith(kSending)) QFile::remove(archive);
    });
    w_->messageBox->onShow = [&](const std::string&) {
        tablets[partnerLeaves ? partner : other]->Stop();
        QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), leftAs, 30000);
    };
    Upload(project);
    QCOMPARE(w_->messageBox->shown.size(), std::size_t(1));
    // No upload line after the state the event showed, and the panel as
    // that state has it.
    QCOMPARE(w_->Log(), leftAs);
    QCOMPARE(w_->ActionsShown(), !partnerLeaves);
    QCOMPARE(w_->ConnectedShown(), !partnerLeaves);
    QCOMPARE(w_->ConnectShown(), partnerLeaves);
    QVERIFY(w_->errorBox->shown.empty());
}

void TestAppProgress::closeEndsAtOnceWhateverWaitsOnThePartner_data()
{
    QTest::addColumn<int>("during");
    // The partner stops as it is found, so the connect waits on it.
    QTest::newRow("a connect") << int(WorkKind::Connecting);
    // The partner stops as the dialog opens, so the first text waits on it.
    QTest::newRow("a text") << int(WorkKind::SendingText);
}

void TestAppProgress::closeEndsAtOnceWhateverWaitsOnThePartner()
{
    QFETCH(int, during);
    const bool connecting = during == int(WorkKind::Connecting);
    peer_ = std::make_unique<PeerProcess>(port_, scratch_->filePath(u"inbox"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"ready"_s) == 1, qPrintable(peer_->Diagnostics()), 30000);
    const qint64 peerPid = peer_->Pid();
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    const auto stall = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (connecting && memo->toPlainText() == u"Zorvinka ... nalezen"_s) QVERIFY(PauseProcess(peerPid));
    });
    ProgressWatch watch(w_->form.get());
    QElapsedTimer sinceClosed;
    watch.act = [&](ProgressWindow& window) {
        if (int(window.Kind()) != during || sinceClosed.isValid()) return;
        sinceClosed.start();
        w_->form->close();
    };
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    if (!connecting) {
        QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 30000);
        w_->openDialog->onExecute = [peerPid] { QVERIFY(PauseProcess(peerPid)); };
        Upload(MakeProject(u"Nedočkavý"_s, 1, 1000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(sinceClosed.isValid(), 30000);
    // Not the connect's or the dead partner's limit (15 s and 20 s here):
    // the bound catches those waits, and is no speed target for a loaded run.
    QTRY_VERIFY_WITH_TIMEOUT(!w_->form->isVisible(), 15000);
    const qint64 took = sinceClosed.elapsed();
    QObject::disconnect(stall);
    qInfo("the window closed %lld ms after the close", took);
    QVERIFY2(took < 5000, qPrintable(u"the window closed %1 ms after the close"_s.arg(took)));
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(w_->messageBox->shown.empty());
    QVERIFY(w_->errorBox->shown.empty());
}

QTEST_MAIN(TestAppProgress)
#include "tst_app_progress.moc"

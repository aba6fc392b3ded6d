// Long work while the window lives: the upload's progress window and its
// figures, "Storno" while packing and while sending, a close in the middle of
// an upload, and handed-over events held while a handler waits. The real
// window against zorvinka-peer; the progress window shows at once here.
#include "UploadFixture.h"
#include "ProgressWindow.h"
#include "QtEventDispatcher.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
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

struct Sample {
    zorvinka::ui::WorkKind kind;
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
    QList<Sample> Of(zorvinka::ui::WorkKind kind) const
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
    void aStreamThatCannotBeSentStillShowsItsBox();
    void handedOverEventsWaitForAHandlerThatWaits();

private:
    // count files of fileSize pseudo-random bytes (they do not shrink), and
    // the project file; returns the project file.
    QString MakeProject(const QString& name, int count, qsizetype fileSize);
};

void TestAppProgress::initTestCase() { MakeHome(); }

void TestAppProgress::init() { OpenWindow(std::chrono::milliseconds(0)); }

void TestAppProgress::cleanup()
{
    if (peer_) ::kill(static_cast<pid_t>(peer_->Pid()), SIGCONT);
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
    for (zorvinka::ui::WorkKind kind : {zorvinka::ui::WorkKind::Packing, zorvinka::ui::WorkKind::Sending}) {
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
    const auto packing = watch.Of(zorvinka::ui::WorkKind::Packing).constLast().figures;
    QCOMPARE(packing.filesTotal, std::uint64_t(5));
    QCOMPARE(packing.bytesTotal, projectBytes);
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 5, 30000);
    const auto sending = watch.Of(zorvinka::ui::WorkKind::Sending).constLast().figures;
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
        if (window.Kind() == zorvinka::ui::WorkKind::Packing && window.Figures().bytesDone > 0) PressStorno(window);
    };
    Upload(project);
    QCOMPARE(w_->Log(), FirstLines(u"Zrušený"_s, QFileInfo(project).path()) + (QStringList{kCancelled}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());

    // The link is as it was: the next upload goes through, and the partner
    // got nothing between the third text and that upload.
    watch.act = nullptr;
    const QString small = MakeProject(u"Další"_s, 1, 1000);
    Upload(small);
    QCOMPARE(w_->Log().constLast(), kDone);
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 8, 30000);
    QCOMPARE(Received(), UploadSequence(u"Zrušený"_s).mid(0, 3) + UploadSequence(u"Další"_s));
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
        if (memo->toPlainText().endsWith(kSending)) ::kill(static_cast<pid_t>(peer_->Pid()), SIGSTOP);
    });
    ProgressWatch watch(w_->form.get());
    bool pressed = false;
    watch.act = [&](ProgressWindow& window) {
        if (window.Kind() != zorvinka::ui::WorkKind::Sending || pressed) return;
        pressed = true;
        PressStorno(window);
        ::kill(static_cast<pid_t>(peer_->Pid()), SIGCONT);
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
    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) == 9, 30000);
    QCOMPARE(Received(), UploadSequence(u"Přerušený"_s).mid(0, 4) + UploadSequence(u"Po zrušení"_s));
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
    QTest::addColumn<int>("texts");
    QTest::addColumn<QStringList>("tail");
    // A text cannot be stopped half-way; the rest of the upload is.
    QTest::newRow("the first text") << int(zorvinka::ui::WorkKind::SendingText) << QString() << 3
                                    << QStringList{kCancelled};
    QTest::newRow("packing") << int(zorvinka::ui::WorkKind::Packing) << QString() << 3 << QStringList{kCancelled};
    QTest::newRow("the text before the stream")
        << int(zorvinka::ui::WorkKind::SendingText) << u" - komprimace souborů ..."_s << 4
        << QStringList{kSending, kCancelled};
}

void TestAppProgress::closeDuringTheUploadCancelsItThenCloses()
{
    QFETCH(int, during);
    QFETCH(QString, stallAfter);
    QFETCH(int, texts);
    QFETCH(QStringList, tail);
    const QString project = MakeProject(u"Zavíraný"_s, 12, 4 << 20);
    QVERIFY(!project.isEmpty());
    Connect();

    const auto peerPid = static_cast<pid_t>(peer_->Pid());
    const bool stalls = during == int(zorvinka::ui::WorkKind::SendingText);
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    if (stalls && stallAfter.isEmpty()) ::kill(peerPid, SIGSTOP);
    const auto stall = QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (stalls && !stallAfter.isEmpty() && memo->toPlainText().endsWith(stallAfter)) ::kill(peerPid, SIGSTOP);
    });
    ProgressWatch watch(w_->form.get());
    bool closed = false;
    watch.act = [&](ProgressWindow& window) {
        if (int(window.Kind()) == during && !closed &&
            (stallAfter.isEmpty() || memo->toPlainText().endsWith(stallAfter))) {
            closed = true;
            w_->form->close();
            ::kill(peerPid, SIGCONT);
        }
    };
    Upload(project);
    QObject::disconnect(stall);
    QVERIFY(closed);
    QCOMPARE(w_->Log(), FirstLines(u"Zavíraný"_s, QFileInfo(project).path()) + tail);
    // The close comes once the upload has ended, and takes the link with it.
    QTRY_VERIFY(!w_->form->isVisible());
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
    peer_->Stop();
    QCOMPARE(Received(), UploadSequence(u"Zavíraný"_s).mid(0, texts));
}

void TestAppProgress::aStreamThatCannotBeSentStillShowsItsBox()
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
    QCOMPARE(w_->messageBox->shown,
             std::vector<std::string>{"Chybí soubor k poslání: " + QFile::encodeName(archive).toStdString()});
    QCOMPARE(w_->Log(), FirstLines(u"Nedoručený"_s, QFileInfo(project).path()) + (QStringList{kSending, kDone}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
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

QTEST_MAIN(TestAppProgress)
#include "tst_app_progress.moc"

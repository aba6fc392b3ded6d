// What the partner sends: zorvinka-peer in another process sends texts,
// numbers, Booleans and files to the real window; plus the storing of a
// received file and the choice of its folder on their own.
#include "AppTestSupport.h"
#include "common/Diagnostics.h"
#include "PeerTestSupport.h"
#include "ReceivedFiles.h"
#include "support/TestFiles.h"
#include "ui/BackgroundWork.h"

#include <QPushButton>
#include <QStandardPaths>

#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;
using namespace zorvinka::app;
namespace testfiles = zorvinka::testfiles;

namespace {

// QString::toStdString gives UTF-8, so accented names such as Stažené reach testfiles::PathOf in
// that encoding.
std::filesystem::path PathOf(const QString& path) { return testfiles::PathOf(path.toStdString()); }

// Byte i is i * 131 plus one more for each 4099 bytes passed, cut to 8 bits: byte 1 is 131, byte 2
// is 6 (262 - 256), byte 8192 is 1 and not 0 again. The extra step keeps the data from repeating
// at power-of-two distances, so a block that is lost, doubled or swapped shows when contents are
// compared.
QByteArray Pattern(qsizetype size)
{
    // May start uninitialized because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 4099) & 0xff);
    return bytes;
}

// A stream that is not a memory stream and hands out a few bytes per read.
class TrickleStream : public TStream {
public:
    explicit TrickleStream(QByteArray bytes) : bytes_(std::move(bytes)) {}
    // Gives at most 4093 bytes, so a caller that asks for 8192 has to come back for the rest, and
    // its reads do not line up with power-of-two blocks. At the end the remainder is 0 and so is
    // the result. The subtraction needs pos_ to lie between 0 and the size, a range Seek does not
    // enforce.
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t n = std::min<std::size_t>({count, 4093, std::size_t(bytes_.size() - pos_)});
        std::memcpy(buffer, bytes_.constData() + pos_, n);
        pos_ += qsizetype(n);
        return n;
    }
    // A store has to read its source and nothing else; a write to it would surface as an
    // exception.
    std::size_t Write(const void*, std::size_t) override { throw EStreamError("read only"); }
    // Seek(0, Current) moves nothing and returns the position. The derived streams use it to learn
    // how much has been read, since pos_ is private.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        const std::int64_t base = origin == TSeekOrigin::Beginning ? 0
                                  : origin == TSeekOrigin::Current ? pos_
                                                                   : bytes_.size();
        pos_ = qsizetype(base + offset);
        return pos_;
    }
    std::int64_t Size() override { return bytes_.size(); }

private:
    QByteArray bytes_;
    qsizetype pos_ = 0;
};

// Hands out its first MiB, then fails like a spool file that cannot be read.
class FailingStream : public TrickleStream {
public:
    using TrickleStream::TrickleStream;
    // The position is checked before reading, so the read that crosses 1 MiB still succeeds and
    // the next one throws. With full reads of 4093 bytes, 256 of them reach 1047808, the 257th
    // reaches 1051901, and the 258th fails. By then the store has taken in real data that it must
    // discard.
    std::size_t Read(void* buffer, std::size_t count) override
    {
        if (Seek(0, TSeekOrigin::Current) >= 1024 * 1024) throw EStreamError("spool read failed");
        return TrickleStream::Read(buffer, count);
    }
};

// A stream that cancels the store once its first MiB has been read.
class CancellingStream : public TrickleStream {
public:
    // Keeps a reference, so the progress object has to outlive the stream; storeReceivedFile
    // declares it first for that reason.
    CancellingStream(QByteArray bytes, zorvinka::ui::WorkProgress& progress)
        : TrickleStream(std::move(bytes)), progress_(progress)
    {}
    // Cancels and still returns the bytes as usual. The stream itself reports no error, so the
    // store has to notice the cancel on its own between two reads.
    std::size_t Read(void* buffer, std::size_t count) override
    {
        if (Seek(0, TSeekOrigin::Current) >= 1024 * 1024) progress_.Cancel();
        return TrickleStream::Read(buffer, count);
    }

private:
    zorvinka::ui::WorkProgress& progress_;
};

// The store writes its line on the thread that stores.
class DiagnosticLines {
public:
    // Collects the diagnostic lines for as long as the object lives. The sink captures this, and
    // it is installed in the constructor body, when mutex_ and lines_ already exist. The sink that
    // was there before is kept and put back by the destructor, before the members are destroyed.
    DiagnosticLines()
    {
        previous_ = zorvinka::common::SetDiagnosticSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.append(QString::fromStdString(line));
        });
    }
    ~DiagnosticLines() { zorvinka::common::SetDiagnosticSink(std::move(previous_)); }
    // Returns a copy made under the lock, so a test can look through it while another thread may
    // still append.
    QStringList Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    zorvinka::common::DiagnosticSink previous_;
};

}  // namespace

// Drives a real window against a peer process and compares what the log and the Downloads folder
// hold afterwards. init gives each case a fresh scratch folder, port, empty Downloads folder and
// window; the case then plants its files, lets ConnectAndPlay send, and waits for the log. A
// closing text serves as the end mark, because it is shown after everything sent before it has
// been handled. storeReceivedFile, notStoredLineShowsNoControlCharacters and the defaultFolder
// cases call the functions directly and leave the window alone.
class TestAppIncoming : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textsLandInTheLog();
    void streamsLandInTheDownloadsFolder();
    void unstorableStreamIsReported_data();
    void unstorableStreamIsReported();
    void namesWindowsCannotShowAreRefusedThere();

    void storeReceivedFile_data();
    void storeReceivedFile();
    void notStoredLineShowsNoControlCharacters();
    void defaultFolder_data();
    void defaultFolder();
    // Windows only: on Linux it skips, which ctest shows as passed.
    void defaultFolderIsTheKnownFolderOnWindows();

private:
    // Writes line as the content of the user-dirs file in the scratch home.
    void ConfigureDownloads(const QByteArray& line);
    // Makes folder (in the home folder unless absolute) the Downloads folder
    // the window stores into: on Linux through the user-dirs file, which the
    // window reads for every file; on Windows the window is given the
    // folder, so it is made anew.
    void UseDownloads(const QString& folder);
    void OpenWindow(std::optional<std::string> receivedFilesFolder);
    // Starts the peer with these sends, connects, and waits until the peer
    // has played them all.
    void ConnectAndPlay(const QStringList& sends);
    // The folder init makes anew for each case. The window may be pointed elsewhere: some rows of
    // unstorableStreamIsReported use a missing folder, the home folder or sysfs.
    QString Downloads() const { return home_->Path(u"Stažené"_s); }

    // Declared first, so destroyed last: scratch_ lies inside this folder.
    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<QTemporaryDir> scratch_;
    std::optional<DiscoveryPort> discovery_;  // held while the test runs
    // Shared by the window and the peer; set in init before either of them is made.
    std::uint16_t port_ = 0;
    std::unique_ptr<ScriptedWindow> w_;
    // Built on the Memo of w_, so it is reset before that window is destroyed or replaced.
    std::unique_ptr<LogRecorder> recorder_;
    std::unique_ptr<PeerProcess> peer_;
};

// One home serves all cases, which is why init has to clear what an earlier case left in it.
void TestAppIncoming::initTestCase() { home_ = std::make_unique<ScratchHome>(); }

void TestAppIncoming::init()
{
    // QTemporaryDir replaces the XXXXXX with characters of its own, so each case gets an empty
    // folder inside the home.
    scratch_ = std::make_unique<QTemporaryDir>(home_->Path(u"work-XXXXXX"_s));
    // A test may have left a file in its place.
    QFile::remove(Downloads());
    // Either removal may find nothing to remove, so their results are not checked; mkpath below
    // decides whether the folder is there.
    QDir(Downloads()).removeRecursively();
    QVERIFY(QDir().mkpath(Downloads()));
    // emplace first drops the port held for the previous case, then takes a new one.
    port_ = discovery_.emplace().Port();
    QVERIFY(port_ != 0);
    // Has to follow the line that sets port_, because on Windows this call already opens the
    // window on that port.
    UseDownloads(u"Stažené"_s);
    // cleanup left w_ empty, so it is set here just when UseDownloads opened a window with a given
    // folder. Otherwise the window gets no folder and finds Downloads through the user-dirs file.
    if (!w_) OpenWindow(std::nullopt);
}

// QVERIFY returns from the function it stands in. A failure here marks the test as failed, but the
// caller goes on after the call; the same holds for the other helpers.
void TestAppIncoming::OpenWindow(std::optional<std::string> receivedFilesFolder)
{
    // The recorder hangs on the old window's Memo and must go before the assignment below destroys
    // that window.
    recorder_.reset();
    w_ = std::make_unique<ScriptedWindow>(port_, FormEnvironment{}.progressDelay, std::move(receivedFilesFolder));
    recorder_ = std::make_unique<LogRecorder>(w_->Find<QPlainTextEdit>("Memo"));
    w_->form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_->form.get()));
}

// "Stažené" becomes XDG_DOWNLOAD_DIR="$HOME/Stažené", an empty name becomes "$HOME/", that is the
// home folder itself, and "/sys" is written as it stands.
void TestAppIncoming::UseDownloads(const QString& folder)
{
    const bool absolute = QDir::isAbsolutePath(folder);
    ConfigureDownloads("XDG_DOWNLOAD_DIR=\"" + (absolute ? QByteArray() : "$HOME/") + folder.toUtf8() + "\"\n");
    if (auto given = WindowDownloadsFolder(absolute ? folder : home_->Path(folder))) OpenWindow(std::move(given));
}

// QtTest runs this after failed and skipped cases too. The recorder goes before its window, and
// the peer before the scratch folder that holds its inbox and the files it sends.
void TestAppIncoming::cleanup()
{
    recorder_.reset();
    w_.reset();
    peer_.reset();
    scratch_.reset();
}

void TestAppIncoming::ConfigureDownloads(const QByteArray& line)
{
    QVERIFY(WriteFile(home_->Path(u".config/user-dirs.dirs"_s), line));
}

void TestAppIncoming::ConnectAndPlay(const QStringList& sends)
{
    peer_ = std::make_unique<PeerProcess>(port_, scratch_->filePath(u"inbox"_s), sends);
    // The click below waits for this, so that the window does not try to connect before the peer
    // has reported itself ready.
    QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"ready"_s) == 1, qPrintable(peer_->Diagnostics()), 30000);
    QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    // Each flag stands for one send, and the peer reports one "sent" event for each.
    // streamsLandInTheDownloadsFolder, for example, has 8 files and 1 text, so 9 events. A name or
    // value spelled like a flag would be counted as well and the wait would time out.
    const qsizetype count = sends.count(u"--send-text"_s) + sends.count(u"--send-file"_s) +
                            sends.count(u"--send-number"_s) + sends.count(u"--send-bool"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"sent"_s) == count, qPrintable(peer_->Diagnostics()), 30000);
    // The connection has to be up after the last send too, so no send may have ended it. The
    // window may still be working on what it received; callers therefore wait for the log
    // themselves.
    QTRY_VERIFY_WITH_TIMEOUT(w_->ConnectedShown(), 30000);
}

// Eleven sends give nine lines. The name @PROJECT shows nothing, @TEXT shows the value alone, and
// other names show as "name : value", an empty name included. The names are case-sensitive: @text
// and @project are ordinary ones. A number or a Boolean shows its name with nothing after the
// colon, and markup appears as plain characters.
void TestAppIncoming::textsLandInTheLog()
{
    ConnectAndPlay({u"--send-text"_s,   u"@PROJECT"_s, u"@START"_s,
                    u"--send-text"_s,   u"@PROJECT"_s, u"cokoli"_s,
                    u"--send-text"_s,   u"@TEXT"_s,    u"hotovo"_s,
                    u"--send-text"_s,   u"@TEXT"_s,    QString(),
                    u"--send-text"_s,   u"Stav"_s,     u"OK"_s,
                    u"--send-text"_s,   u"@text"_s,    u"malé"_s,
                    u"--send-text"_s,   u"@project"_s, u"@START"_s,
                    u"--send-text"_s,   QString(),     u"x"_s,
                    u"--send-number"_s, u"Číslo"_s,    u"42"_s,
                    u"--send-bool"_s,   u"Ano"_s,      u"true"_s,
                    u"--send-text"_s,   u"@TEXT"_s,    u"<b>konec</b> & žluťoučký"_s});
    // The two @PROJECT sends must be acknowledged as well, although they leave no line.
    for (const QJsonObject& sent : peer_->Events(u"sent"_s)) QVERIFY(sent.value(u"ok"_s).toBool());
    const QStringList expected{u"hotovo"_s,
                               QString(),
                               u"Stav : OK"_s,
                               u"@text : malé"_s,
                               u"@project : @START"_s,
                               u" : x"_s,
                               u"Číslo : "_s,
                               u"Ano : "_s,
                               u"<b>konec</b> & žluťoučký"_s};
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->Messages(), expected, 30000);
    // Incoming values may not open a dialog of either kind.
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
}

void TestAppIncoming::streamsLandInTheDownloadsFolder()
{
    // Seven bytes past 3 MiB, so the content does not end on a whole MiB and a lost last piece
    // would show.
    const QByteArray big = Pattern(3 * 1024 * 1024 + 7);
    const QString bigFile = scratch_->filePath(u"big"_s);
    const QString smallFile = scratch_->filePath(u"small"_s);
    const QString emptyFile = scratch_->filePath(u"empty"_s);
    QVERIFY(WriteFile(bigFile, big));
    QVERIFY(WriteFile(smallFile, "PK? nein"));
    QVERIFY(WriteFile(emptyFile, QByteArray()));
    // An existing file is replaced, not overwritten in place.
    QVERIFY(WriteFile(Downloads() + u"/data.zip"_s, QByteArray(10000, 'o')));
    // Taken after Downloads and the scratch folder exist. A file that escaped to the top of the
    // home folder, as through "..", would change this list.
    const QStringList homeBefore = QDir(home_->Path()).entryList(QDir::AllEntries | QDir::Hidden);

    // Folders in a name are dropped, with either slash on either system: "sub/jedna.bin" and
    // "sub\dva.bin" end up as jedna.bin and dva.bin. "..", the empty name and "x/." leave no file
    // name; they are acknowledged but give neither a file nor a log line. @TEXT has no special
    // meaning for a stream and is a plain file name.
    ConnectAndPlay({u"--send-file"_s, u"sub/jedna.bin"_s, bigFile,      u"--send-file"_s, u"sub\\dva.bin"_s, smallFile,
                    u"--send-file"_s, u"data.zip"_s,      smallFile,    u"--send-file"_s, u".."_s,           smallFile,
                    u"--send-file"_s, QString(),          smallFile,    u"--send-file"_s, u"x/."_s,          smallFile,
                    u"--send-file"_s, u"prázdný.bin"_s,   emptyFile,    u"--send-file"_s, u"@TEXT"_s,        smallFile,
                    u"--send-text"_s, u"@TEXT"_s,         u"poslední"_s});
    for (const QJsonObject& sent : peer_->Events(u"sent"_s)) QVERIFY(sent.value(u"ok"_s).toBool());
    // The text comes after the streams, so they have all been handled.
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->Messages(), QStringList{u"poslední"_s}, 30000);

    // Five files from eight sends. data.zip must hold just the 8 new bytes; a tail of the 10000
    // old ones would fail the comparison.
    const QMap<QString, QByteArray> expected{
        {u"jedna.bin"_s, big},       {u"dva.bin"_s, "PK? nein"},
        {u"data.zip"_s, "PK? nein"}, {u"prázdný.bin"_s, QByteArray()},
        {u"@TEXT"_s, "PK? nein"},
    };
    QCOMPARE(FileTree(Downloads()), expected);
    QCOMPARE(QDir(home_->Path()).entryList(QDir::AllEntries | QDir::Hidden), homeBefore);
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
}

void TestAppIncoming::unstorableStreamIsReported_data()
{
    // downloads: the Downloads folder, in the home folder unless absolute;
    // plant: what stands in the way of the file .bashrc there.
    QTest::addColumn<QString>("downloads");
    // Empty when nothing is planted, as in the rows where the folder itself is the obstacle.
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("line");
    const QString lead = u" - Soubor .bashrc se nepodařilo uložit: "_s;
    const QString noFolder = lead + u"složka Stažené soubory neexistuje"_s;
    const QString taken = lead + u"název už patří složce nebo jiné položce"_s;
    const QString denied = lead + u"přístup odepřen"_s;
    QTest::newRow("symbolic link planted") << u"Stažené"_s << u"link"_s << taken;
    QTest::newRow("folder of the file's name") << u"Stažené"_s << u"folder"_s << taken;
    // The home folder counts as no Downloads folder at all, as defaultFolder also checks, so
    // .bashrc is refused with the "folder does not exist" reason and does not land in the home.
    QTest::newRow("Downloads is the home folder") << QString() << QString() << noFolder;
    QTest::newRow("Downloads folder missing") << u"Chybí"_s << QString() << noFolder;
    QTest::newRow("Downloads is a file") << u"Stažené"_s << u"file"_s << noFolder;
    // Not for root, whom a folder's mode does not keep out (nor on Windows):
    // there it skips, which ctest shows as passed; the sysfs row refuses root.
    QTest::newRow("read-only Downloads, not for root") << u"Stažené"_s << u"read-only"_s << denied;
    // sysfs makes no file for anyone, root included; wine shows it on Z:.
    QTest::newRow("Downloads where nobody may make a file")
        << (testfiles::OnWindows() ? u"Z:/sys"_s : u"/sys"_s) << QString() << denied;
}

void TestAppIncoming::unstorableStreamIsReported()
{
    QFETCH(QString, downloads);
    QFETCH(QString, plant);
    QFETCH(QString, line);
    if (downloads.isEmpty() && testfiles::OnWindows())
        QSKIP(
            "Windows takes Downloads from the user's known folder, which a test cannot point at the home "
            "folder for itself alone; the window would be handed the home folder as a folder like any other");

    UseDownloads(downloads);
    // The planted link points here; unchanged content at the end shows that the store did not
    // write through the link.
    const QString outside = scratch_->filePath(u"mimo.txt"_s);
    QVERIFY(WriteFile(outside, "nedotčeno"));
    const QString target = Downloads() + u"/.bashrc"_s;
    std::string why;
    if (plant == u"link"_s && !testfiles::MakeFileLink(PathOf(target), PathOf(outside), why)) QSKIP(why.c_str());
    if (plant == u"folder"_s) QVERIFY(QDir().mkpath(target));
    if (plant == u"file"_s) {
        // The folder has to go first, because the file takes its very name.
        QVERIFY(QDir(Downloads()).removeRecursively());
        QVERIFY(WriteFile(Downloads(), "nejsem složka"));
    }
    // Set up before the mode is changed, so it runs on every way out, a skip or a failed check
    // included. Without the write permission, init could not empty the folder for the next case.
    const auto restoreMode = qScopeGuard([&] {
        if (plant == u"read-only"_s)
            QFile::setPermissions(Downloads(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (plant == u"read-only"_s) {
        QVERIFY(QFile::setPermissions(Downloads(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        // Tries an actual write, which shows whether the mode keeps this process out, whatever the
        // reason it might not. The probe is removed before the skip.
        const QString probe = Downloads() + u"/probe"_s;
        if (WriteFile(probe, "x")) {
            QFile::remove(probe);
            QSKIP(
                testfiles::OnWindows()
                    ? "Windows lets files into a folder marked read-only; the sysfs row shows a refused access"
                    : "the suite runs as root (real or in its user namespace), whom a folder's mode does not keep out; "
                      "the sysfs row shows a refused access for root too");
        }
    }
    const QString payload = scratch_->filePath(u"payload"_s);
    QVERIFY(WriteFile(payload, "echo pwned\n"));
    // Taken after the obstacle and the payload are in place, since both lie inside the home and
    // would otherwise count as changes.
    const QMap<QString, QByteArray> homeBefore = FileTree(home_->Path());

    // Has to be in place before the peer sends, or the store's line would be missed.
    DiagnosticLines diagnostics;
    ConnectAndPlay({u"--send-file"_s, u".bashrc"_s, payload, u"--send-text"_s, u"@TEXT"_s, u"po chybě"_s});
    // Both acknowledged; the failed file ends nothing, so the text after it
    // is shown after its line.
    for (const QJsonObject& sent : peer_->Events(u"sent"_s)) QVERIFY(sent.value(u"ok"_s).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->Messages(), (QStringList{line, u"po chybě"_s}), 30000);

    QCOMPARE(FileTree(home_->Path()), homeBefore);
    QCOMPARE(ReadFile(outside), QByteArray("nedotčeno"));
    if (plant == u"link"_s) QVERIFY(QFileInfo(target).isSymLink());
    // The file must not have been put inside the folder that bears its name.
    if (plant == u"folder"_s)
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    if (plant == u"file"_s) QCOMPARE(ReadFile(Downloads()), QByteArray("nejsem složka"));
    // An absolute folder lies outside the home, so the comparison of the home's files above does
    // not cover it.
    if (QDir::isAbsolutePath(downloads)) QVERIFY(!QFileInfo::exists(downloads + u"/.bashrc"_s));
    QVERIFY(!QFileInfo::exists(home_->Path(u".bashrc"_s)));
    // One line with the reason, from the store alone.
    const QStringList stored = diagnostics.Lines().filter(u".bashrc"_s);
    QCOMPARE(stored.size(), 1);
    QVERIFY2(stored[0].startsWith(u"zorvinka app: received file not stored: "_s), qPrintable(stored[0]));
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
    QVERIFY(w_->ConnectedShown());
}

void TestAppIncoming::namesWindowsCannotShowAreRefusedThere()
{
    // Stored under such a name, a file could be neither opened nor deleted
    // in Explorer; Linux has no such names.
    const QStringList names{u"CON"_s, u"nul.txt"_s, u"zprava."_s, u"Com1.log"_s, u"zprava "_s, u"CONSOLE.txt"_s};
    // The rule covers device names in any case and with an extension, and names that end in a dot
    // or a space. CONSOLE.txt merely begins with CON, so it is left out here and must be stored on
    // Windows too.
    const QStringList refusedOnWindows{u"CON"_s, u"nul.txt"_s, u"zprava."_s, u"Com1.log"_s, u"zprava "_s};
    const QString payload = scratch_->filePath(u"payload"_s);
    QVERIFY(WriteFile(payload, "obsah"));
    QStringList sends;
    for (const QString& name : names) sends << u"--send-file"_s << name << payload;
    sends << u"--send-text"_s << u"@TEXT"_s << u"poslední"_s;
    ConnectAndPlay(sends);

    // Built in sending order. On Windows the log has five refusals and then the closing text, with
    // CONSOLE.txt as the one file; on Linux it has the closing text alone, with all six files.
    QStringList expectedLog;
    QMap<QString, QByteArray> expectedFiles;
    for (const QString& name : names) {
        if (testfiles::OnWindows() && refusedOnWindows.contains(name))
            expectedLog << u" - Soubor %1 se nepodařilo uložit: neplatný název souboru"_s.arg(name);
        else
            expectedFiles.insert(name, "obsah");
    }
    expectedLog << u"poslední"_s;
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->Messages(), expectedLog, 30000);
    QCOMPARE(FileTree(Downloads()), expectedFiles);
    QVERIFY(w_->ConnectedShown());
}

void TestAppIncoming::storeReceivedFile_data()
{
    // What stands at the target path before the store: nothing, a file, a link, a FIFO or a
    // folder. "no folder" takes away the containing folder instead.
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("content");
    // reason: empty when the file is stored; "cancelled" when the store is
    // cancelled; else the reason the log gives.
    QTest::addColumn<QString>("reason");
    // content: -1 no stream; n: n bytes from a memory stream positioned at
    // its end; -2: 2 MiB trickled through a stream that is not in memory;
    // -3: as -2, but reading fails after the first MiB; -4: 2 MiB while the
    // process may not write files past 1 MiB; -5: as -2, cancelled once the
    // first MiB is read; -6: 10 bytes, cancelled before the store starts.
    const QString cancelled = u"cancelled"_s;
    // A source that cannot be read is reported with the same reason as a refused write.
    const QString failed = u"chyba zápisu"_s;
    const QString taken = u"název už patří složce nebo jiné položce"_s;
    QTest::newRow("new file") << QString() << 5000 << QString();
    QTest::newRow("no stream is zero bytes") << QString() << -1 << QString();
    // 10 bytes replace 100000, so any remainder of the old file would show.
    QTest::newRow("longer file replaced") << u"file"_s << 10 << QString();
    QTest::newRow("chunked from a plain stream") << QString() << -2 << QString();
    QTest::newRow("failed read leaves nothing") << QString() << -3 << failed;
    QTest::newRow("failed read keeps the earlier file") << u"file"_s << -3 << failed;
    QTest::newRow("refused write keeps the earlier file") << u"file"_s << -4 << failed;
    QTest::newRow("symbolic link not followed") << u"link"_s << 10 << taken;
    QTest::newRow("FIFO refused without blocking") << u"fifo"_s << 10 << taken;
    QTest::newRow("folder of that name") << u"folder"_s << 10 << taken;
    QTest::newRow("missing folder") << u"no folder"_s << 10 << u"složka Stažené soubory neexistuje"_s;
    QTest::newRow("cancel between chunks leaves nothing") << QString() << -5 << cancelled;
    QTest::newRow("cancel between chunks keeps the earlier file") << u"file"_s << -5 << cancelled;
    QTest::newRow("cancel before the start makes nothing") << QString() << -6 << cancelled;
}

void TestAppIncoming::storeReceivedFile()
{
    QFETCH(QString, before);
    QFETCH(int, content);
    QFETCH(QString, reason);
    // Cancelled rows count as failing: they too must leave the folder as it was and write one
    // diagnostic line.
    const bool fails = !reason.isEmpty();

    const QString folder = scratch_->filePath(u"přijaté"_s);
    const QString target = folder + u"/soubor.bin"_s;
    const QString outside = scratch_->filePath(u"mimo"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteFile(outside, "mimo"));
    const QByteArray folderBytes = folder.toUtf8();
    if (content == -4 && testfiles::OnWindows())
        QSKIP("Windows has no limit on the size of a process's files (RLIMIT_FSIZE) that would refuse a write");
    std::string why;
    if (before == u"file"_s)
        QVERIFY(WriteFile(target, QByteArray(100000, 'x')));
    else if (before == u"link"_s && !testfiles::MakeFileLink(PathOf(target), PathOf(outside), why))
        QSKIP(why.c_str());
    else if (before == u"fifo"_s && !testfiles::MakeFifo(PathOf(target), why))
        QSKIP(why.c_str());
    else if (before == u"folder"_s)
        QVERIFY(QDir().mkpath(target));
    else if (before == u"no folder"_s)
        QVERIFY(QDir(folder).removeRecursively());

    // Declared before stream, because CancellingStream refers to it until it is destroyed.
    zorvinka::ui::WorkProgress progress;
    // Stays empty when there is no stream, so the content check further down then expects a file
    // of zero bytes.
    QByteArray bytes;
    std::unique_ptr<TStream> stream;
    if (content >= 0 || content == -6) {
        bytes = Pattern(content >= 0 ? content : 10);
        auto memory = std::make_unique<TMemoryStream>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        // The store has to rewind by itself; reading on from this position would give an empty
        // file.
        memory->Seek(0, TSeekOrigin::End);
        stream = std::move(memory);
        if (content == -6) progress.Cancel();
    } else if (content == -2 || content == -4) {
        // One byte past 2 MiB, so the data crosses the 1 MiB mark and does not end on a whole MiB.
        bytes = Pattern(2 * 1024 * 1024 + 1);
        stream = std::make_unique<TrickleStream>(bytes);
    } else if (content == -3) {
        bytes = Pattern(2 * 1024 * 1024 + 1);
        stream = std::make_unique<FailingStream>(bytes);
    } else if (content == -5) {
        bytes = Pattern(2 * 1024 * 1024 + 1);
        stream = std::make_unique<CancellingStream>(bytes, progress);
    }

    // 0666 without the bits of 027 is 0640, the mode expected below. Set after the preparations
    // and put back after the store, so it applies to the stored file and not to the planted ones.
    const unsigned umask = testfiles::SetUmask(027);
    DiagnosticLines diagnostics;
    QString raised;
    try {
        // Lives inside the try block, so the limit is lifted on leaving it, by an exception too,
        // before anything else is checked.
        std::optional<testfiles::FileSizeLimit> limit;
        if (content == -4) limit.emplace(1024 * 1024);
        StoreReceivedFile(folderBytes.toStdString(), "soubor.bin", stream.get(), &progress);
    } catch (const zorvinka::ui::WorkCancelled&) {
        raised = u"cancelled"_s;
    } catch (const zorvinka::common::FileSystemError& e) {
        // Kept for the comparison after the catch blocks. There an empty text means nothing was
        // thrown, so a row that should fail but did not is caught as well.
        raised = NotStoredReason(e.Kind());
        QVERIFY2(QString::fromStdString(e.what()).contains(u"soubor.bin"_s), e.what());
        QCOMPARE(NotStoredLine("soubor.bin", e.Kind()), u" - Soubor soubor.bin se nepodařilo uložit: "_s + reason);
    }
    testfiles::SetUmask(umask);
    QCOMPARE(raised, reason);
    QCOMPARE(ReadFile(outside), QByteArray("mimo"));
    if (!fails) {
        QCOMPARE(ReadFile(target), bytes);
        // 0666 less the umask, as a plain open gives; Windows has no modes.
        const std::optional<unsigned> mode = testfiles::FileMode(PathOf(target));
        // A missing mode is accepted on Windows alone; elsewhere it fails the test.
        QVERIFY(mode || testfiles::OnWindows());
        if (mode) QCOMPARE(*mode, 0640u);
    }
    // The whole old content must survive, so the store may not touch the target until the new
    // content is complete.
    if (before == u"file"_s && fails) QCOMPARE(ReadFile(target), QByteArray(100000, 'x'));
    if (before == u"link"_s) QVERIFY(QFileInfo(target).isSymLink());
    // Nothing else in the folder: no partial or hidden leftover of the new file.
    if (before != u"no folder"_s) {
        // The folder is empty just when nothing stood there and the store failed. Otherwise
        // soubor.bin is the sole entry: the new file, the kept old one, or the planted link, FIFO
        // or folder.
        const QStringList expected = before.isEmpty() && fails ? QStringList() : QStringList{u"soubor.bin"_s};
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 expected);
    }
    // A failure, a cancel too, leaves one line naming the file and the
    // reason; success none.
    const QStringList lines = diagnostics.Lines();
    if (fails) {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(u"zorvinka app: received file not stored: "_s), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(u"soubor.bin"_s), qPrintable(lines[0]));
    } else {
        QCOMPARE(lines, QStringList());
    }
}

void TestAppIncoming::notStoredLineShowsNoControlCharacters()
{
    // The line break and the escape character each become one "?", while the "[2J" after the
    // latter is printable and stays. The name can thus neither split the log line nor control a
    // terminal.
    QCOMPARE(NotStoredLine("a\nb\x1b[2Jc.txt", zorvinka::common::FileErrorKind::NoSpace),
             u" - Soubor a?b?[2Jc.txt se nepodařilo uložit: disk je plný"_s);
    QCOMPARE(NotStoredReason(zorvinka::common::FileErrorKind::AccessDenied), u"přístup odepřen"_s);
}

void TestAppIncoming::defaultFolder_data()
{
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("configured") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\n") << u"Stažené"_s;
    // The home folder, with or without the final slash, is not accepted as a Downloads folder; the
    // result is then an empty string.
    QTest::newRow("home folder") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/\"\n") << QString();
    QTest::newRow("home folder, no slash") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME\"\n") << QString();
}

void TestAppIncoming::defaultFolder()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    if (testfiles::OnWindows())
        QSKIP(
            "The user-dirs file is Linux's: Windows takes Downloads from the user's known folder "
            "(defaultFolderIsTheKnownFolderOnWindows)");

    // Written before the call below, which must take its answer from this file.
    ConfigureDownloads(userDirs);
    const std::string folder = DefaultReceivedFilesFolder();
    if (expected.isEmpty())
        QCOMPARE(folder, std::string());
    else
        QCOMPARE(QFile::decodeName(QByteArray::fromStdString(folder)), home_->Path(expected));
    // Either way the program creates nothing.
    QVERIFY(!QFileInfo::exists(home_->Path(u"Downloads"_s)));
}

void TestAppIncoming::defaultFolderIsTheKnownFolderOnWindows()
{
    // Holds a value on Windows alone, so its absence decides the skip.
    const std::optional<QString> known = KnownDownloadsFolder();
    if (!known) QSKIP("Linux has no known folders: the user-dirs file of defaultFolder names Downloads");
    // As the system spells it.
    QCOMPARE(QString::fromStdString(DefaultReceivedFilesFolder()), QDir::toNativeSeparators(*known));
}

// Makes the main function that runs the private slots in order of declaration. The moc file is
// included below because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(TestAppIncoming)
#include "tst_app_incoming.moc"

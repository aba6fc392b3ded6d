// The project upload from the real window to zorvinka-peer in another
// process: what the partner receives, the archive, the log, and the ways an
// upload ends early: a close ends it for good.
#include "UploadFixture.h"
#include "support/ScriptedPartner.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace zorvinka::apptest;
using zorvinka::testsupport::ScriptedPartner;

namespace {

const QString kFilter = u"Projekt Zorvinky (*.opx)"_s;

}  // namespace

Q_DECLARE_METATYPE(zorvinka::testsupport::ScriptedPartner::Script)

class TestAppUpload : public QObject, protected UploadFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadReachesThePartner();
    void twoUploadsInARowTheSecondFromTheArchiveFolder();
    void cancelSendsNothing();
    void packingFailureEndsTheUpload_data();
    void packingFailureEndsTheUpload();
    void notConnectedEndsBeforePacking_data();
    void notConnectedEndsBeforePacking();
    void partnerGoneBeforeTheAnnouncementEndsTheUploadThere();
    void eachSendOutcomeEndsTheUploadWithItsLine_data();
    void eachSendOutcomeEndsTheUploadWithItsLine();
    void closeDuringTheDialog();
    void closeDuringASendsMessageBox();

private:
    // A project with subfolders, hidden files, Czech names and an empty folder.
    QString MakeProject(const QString& folder, const QString& name);
};

void TestAppUpload::initTestCase() { MakeHome(); }

void TestAppUpload::init() { OpenWindow(); }

void TestAppUpload::cleanup() { CloseWindow(); }

QString TestAppUpload::MakeProject(const QString& folder, const QString& name)
{
    const QString root = scratch_->filePath(folder);
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + i / 13) & 0xff);
    const QList<std::pair<QString, QByteArray>> files{
        {name + u".opx"_s, QByteArray("<projekt verze=\"3\"/>\n")},           {u".skrytý"_s, QByteArray("hidden\n")},
        {u"data/2024/vrstva.xml"_s, QByteArray("<vrstva/>\n").repeated(500)}, {u"data/.cache/index"_s, QByteArray()},
        {u"Příliš žluťoučký kůň.txt"_s, u"úpěl ďábelské ódy"_s.toUtf8()},     {u"mapy/úsek 1.bin"_s, noise},
    };
    for (const auto& [path, content] : files)
        if (!WriteFile(root + u'/' + path, content)) return {};
    QDir().mkpath(root + u"/prázdná složka"_s);
    return root + u'/' + name + u".opx"_s;
}

void TestAppUpload::uploadReachesThePartner()
{
    const QString project = MakeProject(u"projekty/Lesní cesta"_s, u"Lesní cesta"_s);
    QVERIFY(!project.isEmpty());
    const QString projectDir = QFileInfo(project).path();
    w_->form->SetProjectDirectory(u"/nikde/projekty"_s.toStdString());
    Connect();

    w_->history.clear();
    Upload(project);
    QCOMPARE(w_->openDialog->filter, kFilter.toStdString());
    QCOMPARE(w_->openDialog->initialDir, std::string("/nikde/projekty"));
    QCOMPARE(w_->Log(), NineLines(u"Lesní cesta"_s, projectDir));
    QVERIFY(w_->ActionsShown());
    // The panel was hidden from the first line to the last.
    for (qsizetype i = 0; i + 1 < w_->history.size(); ++i) QVERIFY(!w_->history[i].actions);
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());

    QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"installed"_s) == 1, qPrintable(peer_->Diagnostics()), 30000);
    QCOMPARE(Received(), UploadSequence(u"Lesní cesta"_s));
    const QJsonObject stream = peer_->Events(u"resource"_s).last();
    QCOMPARE(ReadFile(stream.value(u"path"_s).toString()), ReadFile(ArchivePath()));
    const QMap<QString, QByteArray> unpacked =
        FileTree(peer_->Events(u"installed"_s).first().value(u"path"_s).toString());
    QCOMPARE(unpacked, FileTree(projectDir));
    QVERIFY(unpacked.contains(u".skrytý"_s));
    QVERIFY(unpacked.contains(u"data/2024/vrstva.xml"_s));
    // Only the archive is written into the temporary folder.
    QCOMPARE(QDir(ArchiveFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"zorvinkaproject.zip"_s});
}

void TestAppUpload::twoUploadsInARowTheSecondFromTheArchiveFolder()
{
    const QString first = MakeProject(u"a.b"_s, u"a.b"_s);
    QVERIFY(!first.isEmpty());
    Connect();
    Upload(first);
    QCOMPARE(w_->Log().last(), u" - OK, počkejte na konec instalace v Zorvince"_s);
    const QByteArray firstArchive = ReadFile(ArchivePath());

    // A project file in the archive folder itself: the old archive is gone
    // before the folder is listed, and the new one is not in its own list.
    const QString second = ArchiveFolder() + u"/Úloha.druhá.opx"_s;
    QVERIFY(WriteFile(second, "druhy projekt\n"));
    Upload(second);
    QCOMPARE(w_->Log(), NineLines(u"Úloha.druhá"_s, ArchiveFolder()));
    QVERIFY(ReadFile(ArchivePath()) != firstArchive);

    QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"installed"_s) == 2, qPrintable(peer_->Diagnostics()), 30000);
    QCOMPARE(Received(), UploadSequence(u"a.b"_s) + UploadSequence(u"Úloha.druhá"_s));
    const QJsonObject stream = peer_->Events(u"resource"_s).last();
    QCOMPARE(ReadFile(stream.value(u"path"_s).toString()), ReadFile(ArchivePath()));
    const QMap<QString, QByteArray> unpacked =
        FileTree(peer_->Events(u"installed"_s).last().value(u"path"_s).toString());
    QCOMPARE(unpacked.keys(), QStringList{u"Úloha.druhá.opx"_s});
}

void TestAppUpload::cancelSendsNothing()
{
    QVERIFY(QDir(home_->Path(u"tmp"_s)).removeRecursively());
    QVERIFY(QDir().mkpath(home_->Path(u"tmp"_s)));
    Connect();

    w_->openDialog->answers.push_back(std::nullopt);
    QTest::mouseClick(w_->Find<QPushButton>("b_Project"), Qt::LeftButton);
    QCOMPARE(w_->openDialog->executed, 1);
    QCOMPARE(w_->Log(),
             (QStringList{u"   Projekt do Zorvinky"_s, u"   "_s, u" - Výběr projektu pro přenos"_s, u" - Storno"_s}));
    QVERIFY(w_->ActionsShown());
    QVERIFY(QFileInfo(ArchiveFolder()).isDir());
    QVERIFY(!QFileInfo::exists(ArchivePath()));
    QVERIFY(w_->errorBox->shown.empty());

    // Whatever was sent was acknowledged before the click returned, and the
    // peer reports it before it exits.
    peer_->Stop();
    QCOMPARE(peer_->Count(u"resource"_s), 0);
}

void TestAppUpload::packingFailureEndsTheUpload_data()
{
    QTest::addColumn<bool>("holdOpen");
    QTest::newRow("project file held open for writing") << true;
    QTest::newRow("typed name in a missing folder") << false;
}

void TestAppUpload::packingFailureEndsTheUpload()
{
    QFETCH(bool, holdOpen);

    QString project, named;
    std::optional<FileHeldForWriting> holder;
    if (holdOpen) {
        project = MakeProject(u"Držený"_s, u"Držený"_s);
        QVERIFY(!project.isEmpty());
        named = QFileInfo(project).path() + u"/data/2024/vrstva.xml"_s;
        // Another program keeps one of the project's files open for writing.
        holder.emplace(named);
        QVERIFY(holder->Holding());
    } else {
        project = scratch_->filePath(u"neexistující složka/Nový.opx"_s);
        named = QFileInfo(project).path();
    }
    Connect();

    Upload(project);
    const QString prj = QFileInfo(project).completeBaseName();
    QCOMPARE(w_->Log(), NineLines(prj, QFileInfo(project).path()).mid(0, 7));
    QVERIFY(w_->ActionsShown());
    QCOMPARE(w_->errorBox->shown.size(), std::size_t(1));
    // Named whichever separators the system's spelling of it has.
    const QString error = QString::fromStdString(w_->errorBox->shown.front());
    QVERIFY2(QDir::fromNativeSeparators(error).contains(named), qPrintable(error));
    QVERIFY(w_->messageBox->shown.empty());
    holder.reset();

    QTRY_VERIFY_WITH_TIMEOUT(peer_->Count(u"resource"_s) >= 3, 30000);
    peer_->Stop();
    QCOMPARE(Received(), UploadSequence(prj).mid(0, 3));
}

void TestAppUpload::notConnectedEndsBeforePacking_data()
{
    QTest::addColumn<bool>("searching");
    QTest::newRow("no link manager") << false;
    QTest::newRow("searching without a partner") << true;
}

void TestAppUpload::notConnectedEndsBeforePacking()
{
    QFETCH(bool, searching);

    const QString project = MakeProject(u"Bez spojení"_s, u"Bez spojení"_s);
    QVERIFY(!project.isEmpty());
    if (searching) QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
    QCOMPARE(w_->form->LinkManager() != nullptr, searching);
    QVERIFY(PlantArchive("the last upload's archive"));

    w_->openDialog->answers.push_back(QDir::toNativeSeparators(project).toStdString());
    // The panel is hidden while not connected; the button still works.
    w_->Find<QPushButton>("b_Project")->click();
    // The announcement found no partner: nothing after it starts.
    QCOMPARE(w_->Log(), NineLines(u"Bez spojení"_s, QFileInfo(project).path()).mid(0, 3) +
                            QStringList{u" - Přenos se nezdařil: Zorvinka není připojena"_s});
    QCOMPARE(ReadFile(ArchivePath()), QByteArray("the last upload's archive"));
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
}

void TestAppUpload::partnerGoneBeforeTheAnnouncementEndsTheUploadThere()
{
    const QString project = MakeProject(u"Ztracený"_s, u"Ztracený"_s);
    QVERIFY(!project.isEmpty());
    Connect();
    QVERIFY(PlantArchive("the last upload's archive"));
    const QDateTime written = QFileInfo(ArchivePath()).lastModified();

    // The tablet is gone without a word while the user picks the project.
    w_->openDialog->onExecute = [this] { peer_->Kill(); };
    Upload(project);
    const QStringList log = w_->Log();
    QCOMPARE(log.mid(0, 3), NineLines(u"Ztracený"_s, QFileInfo(project).path()).mid(0, 3));
    // Whether the send found the connection already closed or saw it break.
    QCOMPARE(log.size(), 4);
    QVERIFY2(log[3] == u" - Přenos se nezdařil: Zorvinka není připojena"_s ||
                 log[3] == u" - Přenos se nezdařil: spojení se Zorvinkou se přerušilo"_s,
             qPrintable(log[3]));
    QVERIFY(w_->ActionsShown());
    // Nothing was packed: the old archive is as it was.
    QCOMPARE(ReadFile(ArchivePath()), QByteArray("the last upload's archive"));
    QCOMPARE(QFileInfo(ArchivePath()).lastModified(), written);
    QVERIFY(w_->errorBox->shown.empty());

    // The connection cannot be made again: the window says so.
    QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"...odpojeno"_s}, 20000);
    QVERIFY(w_->ConnectShown());
    QVERIFY(!w_->ConnectedShown());
    QVERIFY(!w_->ActionsShown());
    QVERIFY(!w_->form->LinkManager()->pripojeno);
}

void TestAppUpload::eachSendOutcomeEndsTheUploadWithItsLine_data()
{
    using A = ScriptedPartner::Answer;
    using Script = ScriptedPartner::Script;
    QTest::addColumn<bool>("connected");
    // How the scripted partner answers its resources, counted from 1: the
    // announcement, the name, the two texts, the archive.
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("archiveMissing");
    // How many of the upload's lines stand before the one that ends it, and
    // how many of its resources reached the partner.
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("arrived");
    const QString notConnected = u" - Přenos se nezdařil: Zorvinka není připojena"_s;
    const QString broken = u" - Přenos se nezdařil: spojení se Zorvinkou se přerušilo"_s;
    const QString refused = u" - Přenos se nezdařil: Zorvinka příjem nepotvrdila"_s;
    QTest::newRow("acknowledged") << true << Script{} << false << 8
                                  << u" - OK, počkejte na konec instalace v Zorvince"_s << 5;
    QTest::newRow("not connected") << false << Script{} << false << 3 << notConnected << 0;
    QTest::newRow("the announcement answered wrongly")
        << true << Script{{1, A::WrongSequence}} << false << 3 << refused << 1;
    QTest::newRow("a text answered with another frame")
        << true << Script{{3, A::OtherFrame}} << false << 6 << refused << 3;
    QTest::newRow("the archive's connection closed")
        << true << Script{{5, A::CloseAfterData}} << false << 8 << broken << 5;
    QTest::newRow("the partner silent after the archive")
        << true << Script{{5, A::Silent}} << false << 8 << broken << 5;
    QTest::newRow("the archive missing: its box") << true << Script{} << true << 8 << u" - Přenos se nezdařil"_s << 4;
}

void TestAppUpload::eachSendOutcomeEndsTheUploadWithItsLine()
{
    QFETCH(bool, connected);
    QFETCH(ScriptedPartner::Script, script);
    QFETCH(bool, archiveMissing);
    QFETCH(int, kept);
    QFETCH(QString, end);
    QFETCH(int, arrived);
    // A silent partner is given up on soon.
    CloseWindow();
    OpenWindow(zorvinka::app::FormEnvironment{}.progressDelay, [](zorvinka::tether::TetheringSettings& s) {
        s.keepAliveInterval = std::chrono::milliseconds(300);
        s.deadAfterSilence = std::chrono::milliseconds(1500);
    });
    const QString project = MakeProject(u"Výsledek"_s, u"Výsledek"_s);
    QVERIFY(!project.isEmpty());
    QVERIFY(PlantArchive("the last upload's archive"));
    ScriptedPartner partner(port_, std::string(zorvinka::kManagerText), "123", script);
    if (connected) {
        QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 30000);
    }
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (archiveMissing && memo->toPlainText().endsWith(u" - posíláme projekt do Zorvinky"_s))
            QFile::remove(ArchivePath());
    });

    Upload(project);
    const QStringList nine = NineLines(u"Výsledek"_s, QFileInfo(project).path());
    QCOMPARE(w_->Log(), nine.mid(0, kept) + QStringList{end});
    QVERIFY(w_->ActionsShown());
    QVERIFY(w_->errorBox->shown.empty());
    QCOMPARE(w_->messageBox->shown.size(), std::size_t(archiveMissing ? 1 : 0));
    // Nothing is packed once a send before it failed.
    if (kept < 7) QCOMPARE(ReadFile(ArchivePath()), QByteArray("the last upload's archive"));
    if (!connected) return;

    // Where a send lost the connection it is made again: the window stays
    // connected, and the partner hears how the upload ended.
    const bool done = end == nine.last();
    const std::size_t heard = std::size_t(arrived) + (done ? 0 : 1);
    QTRY_VERIFY_WITH_TIMEOUT(partner.received.Size() >= heard, 20000);
    const auto got = partner.received.Items();
    QCOMPARE(got.size(), heard);
    if (!done) {
        QCOMPARE(got.back().hint, std::string("@TEXT"));
        QCOMPARE(QString::fromStdString(got.back().text), end);
    }
    QVERIFY(w_->ConnectedShown());
    QVERIFY(w_->form->LinkManager()->pripojeno);
}

void TestAppUpload::closeDuringTheDialog()
{
    const QString project = MakeProject(u"Zavřeno"_s, u"Zavřeno"_s);
    QVERIFY(!project.isEmpty());
    Connect();
    QFile::remove(ArchivePath());

    // The window is closed while its dialog is open: the link manager goes,
    // and the upload starts no further step.
    w_->openDialog->onExecute = [this] { w_->form->close(); };
    Upload(project);
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(!w_->form->isVisible());
    QCOMPARE(w_->Log(), NineLines(u"Zavřeno"_s, QFileInfo(project).path()).mid(0, 3));
    QVERIFY(!QFile::exists(ArchivePath()));
    QVERIFY(w_->errorBox->shown.empty());
    QVERIFY(w_->messageBox->shown.empty());
    peer_->Stop();
    QCOMPARE(peer_->Count(u"resource"_s), 0);
}

void TestAppUpload::closeDuringASendsMessageBox()
{
    const QString project = MakeProject(u"Přerušeno"_s, u"Přerušeno"_s);
    QVERIFY(!project.isEmpty());
    Connect();

    // The archive goes missing just before its send, which shows a box; the
    // window is closed while that real modal box is shown: the box closes
    // with the window and the upload ends there.
    const QString archive = ArchivePath();
    auto* memo = w_->Find<QPlainTextEdit>("Memo");
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&] {
        if (memo->toPlainText().endsWith(u" - posíláme projekt do Zorvinky"_s)) QFile::remove(archive);
    });
    bool closedWithTheWindow = true;
    w_->messageBox->onShow = [&](const std::string&) {
        QMessageBox box(QMessageBox::NoIcon, u"ZorvinkaTransfer"_s, u"chyba"_s, QMessageBox::Ok, w_->form.get());
        QTimer::singleShot(0, w_->form.get(), [this] { w_->form->close(); });
        // Only a box the window failed to close meets this.
        QTimer::singleShot(10000, &box, [&] {
            closedWithTheWindow = false;
            box.reject();
        });
        box.exec();
    };
    Upload(project);
    QVERIFY(closedWithTheWindow);
    QCOMPARE(w_->messageBox->shown,
             std::vector<std::string>{"Chybí soubor k poslání: " + QDir::toNativeSeparators(archive).toStdString()});
    QVERIFY(w_->form->LinkManager() == nullptr);
    QVERIFY(!w_->form->isVisible());
    // A close is final: no line after the step it cut short.
    QCOMPARE(w_->Log(), NineLines(u"Přerušeno"_s, QFileInfo(project).path()).mid(0, 8));
    QVERIFY(w_->errorBox->shown.empty());
}

QTEST_MAIN(TestAppUpload)
#include "tst_app_upload.moc"

// What the upload tests share: a scratch HOME, a discovery port held for
// the test, the window on scripted seams, and zorvinka-peer as the partner.
#pragma once

#include "AppTestSupport.h"
#include "PeerTestSupport.h"

#include <QDir>
#include <QPushButton>

#include <chrono>
#include <memory>
#include <optional>

namespace zorvinka::apptest {

// The log of a whole upload of prj from the folder dir, which it shows as
// the system spells it.
inline QStringList NineLines(const QString& prj, const QString& dir)
{
    return {u"   Projekt do Zorvinky"_s,
            u"   "_s,
            u" - Výběr projektu pro přenos"_s,
            u" - "_s + prj,
            u"        v "_s,
            u" - "_s + QDir::toNativeSeparators(dir),
            u" - komprimace souborů ..."_s,
            u" - posíláme projekt do Zorvinky"_s,
            u" - OK, počkejte na konec instalace v Zorvince"_s};
}

class UploadFixture {
protected:
    // From initTestCase, init and cleanup.
    void MakeHome() { home_ = std::make_unique<ScratchHome>(); }
    void OpenWindow(std::chrono::milliseconds progressDelay = app::FormEnvironment{}.progressDelay,
                    const std::function<void(tether::TetheringSettings&)>& tweak = {})
    {
        scratch_ = std::make_unique<QTemporaryDir>(home_->Path(u"work-XXXXXX"_s));
        port_ = discovery_.emplace().Port();
        QVERIFY(port_ != 0);
        w_ = std::make_unique<ScriptedWindow>(port_, progressDelay, std::nullopt, tweak);
        w_->form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_->form.get()));
    }
    void CloseWindow()
    {
        w_.reset();
        peer_.reset();
        discovery_.reset();
        scratch_.reset();
    }

    // Starts the peer and presses "Připojit" until the window is connected.
    void Connect()
    {
        peer_ = std::make_unique<PeerProcess>(port_, scratch_->filePath(u"inbox"_s));
        QTRY_VERIFY2_WITH_TIMEOUT(peer_->Count(u"ready"_s) == 1, qPrintable(peer_->Diagnostics()), 30000);
        QTest::mouseClick(w_->Find<QPushButton>("b_Connect"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w_->Log(), QStringList{u"Zorvinka ... připojen"_s}, 30000);
    }
    // The whole upload of projectFile, as chosen in the dialog, which names
    // it as the system spells it.
    void Upload(const QString& projectFile)
    {
        w_->openDialog->answers.push_back(QDir::toNativeSeparators(projectFile).toStdString());
        QTest::mouseClick(w_->Find<QPushButton>("b_Project"), Qt::LeftButton);
    }
    QList<QStringList> Received() const { return ReceivedResources(*peer_); }
    QString ArchiveFolder() const { return ArchiveFolderIn(home_->Path(u"tmp"_s)); }
    QString ArchivePath() const { return ArchiveFolder() + u"/zorvinkaproject.zip"_s; }
    // An earlier upload's archive, its folders made as the window makes them
    // (the user's own: the window refuses a folder open to others).
    bool PlantArchive(const QByteArray& content) const
    {
        const QString folder = ArchiveFolder();
        if (!QDir().mkpath(folder)) return false;
        const QString temporary = QDir(home_->Path(u"tmp"_s)).absolutePath();
        for (QDir dir(folder); dir.absolutePath() != temporary; dir.cdUp())
            if (!QFile::setPermissions(dir.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return false;
        return WriteFile(ArchivePath(), content);
    }

    std::unique_ptr<ScratchHome> home_;
    std::optional<DiscoveryPort> discovery_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ScriptedWindow> w_;
    std::unique_ptr<PeerProcess> peer_;
    std::unique_ptr<QTemporaryDir> scratch_;
};

}  // namespace zorvinka::apptest

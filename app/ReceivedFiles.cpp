#include "ReceivedFiles.h"

#include "common/AtomicFile.h"
#include "common/ControlCharacters.h"
#include "common/Diagnostics.h"
#include "common/Path.h"
#include "tether/Stream.h"
#include "ui/BackgroundWork.h"

#include <QDir>
#include <QStandardPaths>

#include <vector>

using namespace Qt::StringLiterals;

namespace zorvinka::app {

namespace {

constexpr std::size_t kChunk = 1 << 20;

void StopIfCancelled(const ui::WorkProgress* progress)
{
    if (progress) progress->ThrowIfCancelled();
}

void Store(const std::string& folder, const std::string& name, TStream* content, ui::WorkProgress* progress)
{
    if (folder.empty())
        throw common::FileSystemError("Cannot store \"" + name +
                                          "\": no folder for received files (no Downloads folder)",
                                      common::FileErrorKind::NotFound);
    TPath::DoCombine(folder, name, true);  // refuses NUL in either
    StopIfCancelled(progress);
    common::AtomicFileWriter file(folder, name);
    if (content) {
        content->SetPosition(0);
        std::vector<char> buffer(kChunk);
        for (;;) {
            // A window that is closing waits for no more than one chunk.
            StopIfCancelled(progress);
            std::size_t got = 0;
            try {
                got = content->Read(buffer.data(), buffer.size());
            } catch (const std::exception& e) {
                throw common::FileSystemError("Cannot write \"" + file.Path() +
                                              "\": the received stream cannot be read: " + e.what());
            }
            if (got == 0) break;
            file.Write(buffer.data(), got);
        }
    }
    StopIfCancelled(progress);
    file.Commit();
}

}  // namespace

std::string DefaultReceivedFilesFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || QDir(downloads) == QDir(QDir::homePath())) return {};
    return QDir::toNativeSeparators(downloads).toStdString();
}

void StoreReceivedFile(const std::string& folder, const std::string& name, TStream* content, ui::WorkProgress* progress)
{
    // One line whatever the partner put in the name.
    const auto diagnose = [](const std::string& why) {
        common::Diagnostic("app", common::ReplaceControlCharacters("received file not stored: " + why));
    };
    try {
        Store(folder, name, content, progress);
    } catch (const ui::WorkCancelled&) {
        diagnose("\"" + TPath::DoCombine(folder, name, false) + "\": cancelled");
        throw;
    } catch (const common::FileSystemError& e) {
        diagnose(e.what());
        throw;
    } catch (const std::exception& e) {
        // Out of memory for the buffer, say: a failure like any other.
        diagnose("\"" + TPath::DoCombine(folder, name, false) + "\": " + e.what());
        throw common::FileSystemError("Cannot write \"" + TPath::DoCombine(folder, name, false) + "\": " + e.what());
    }
}

QString NotStoredReason(common::FileErrorKind kind)
{
    using common::FileErrorKind;
    switch (kind) {
    case FileErrorKind::NotFound:
        return u"složka Stažené soubory neexistuje"_s;
    case FileErrorKind::AccessDenied:
        return u"přístup odepřen"_s;
    case FileErrorKind::NoSpace:
        return u"disk je plný"_s;
    case FileErrorKind::InvalidName:
        return u"neplatný název souboru"_s;
    case FileErrorKind::NameTaken:
        return u"název už patří složce nebo jiné položce"_s;
    case FileErrorKind::Other:
        break;
    }
    return u"chyba zápisu"_s;
}

QString NotStoredLine(const std::string& name, common::FileErrorKind kind)
{
    return u" - Soubor %1 se nepodařilo uložit: %2"_s.arg(
        QString::fromStdString(common::ReplaceControlCharacters(name)), NotStoredReason(kind));
}

}  // namespace zorvinka::app

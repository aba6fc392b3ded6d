#include "ReceivedFiles.h"

#include "common/AtomicFile.h"
#include "common/ControlCharacters.h"
#include "common/Diagnostics.h"
#include "common/FileSystemError.h"
#include "common/Path.h"
#include "tether/Stream.h"

#include <QDir>
#include <QStandardPaths>

#include <vector>

namespace zorvinka::app {

namespace {

constexpr std::size_t kChunk = 1 << 20;

void Store(const std::string& folder, const std::string& name, TStream* content)
{
    if (folder.empty()) throw common::FileSystemError("No folder for received files (no Downloads folder)");
    TPath::DoCombine(folder, name, true);  // refuses NUL in either
    common::AtomicFileWriter file(folder, name);
    if (content) {
        content->SetPosition(0);
        std::vector<char> buffer(kChunk);
        for (;;) {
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
    file.Commit();
}

}  // namespace

std::string DefaultReceivedFilesFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || QDir(downloads) == QDir(QDir::homePath())) return {};
    return QDir::toNativeSeparators(downloads).toStdString();
}

void StoreReceivedFile(const std::string& folder, const std::string& name, TStream* content)
{
    try {
        Store(folder, name, content);
    } catch (const std::exception& e) {
        // One line whatever the partner put in the name.
        common::Diagnostic("app",
                           common::ReplaceControlCharacters(std::string("received file not stored: ") + e.what()));
        throw;
    }
}

}  // namespace zorvinka::app

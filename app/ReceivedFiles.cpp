#include "ReceivedFiles.h"

#include "common/AtomicFile.h"
#include "common/ControlCharacters.h"
#include "common/Diagnostics.h"
#include "zip/FileSystemError.h"
#include "zip/Path.h"
#include "tether/Stream.h"

#include <QDir>
#include <QStandardPaths>

#include <vector>

namespace zorvinka::app {

namespace {

constexpr std::size_t kChunk = 1 << 20;

void Store(const std::string& folder, const std::string& name, TStream* content)
{
    if (folder.empty()) throw zip::FileSystemError("No folder for received files (no Downloads folder)");
    TPath::DoCombine(folder, name, true);  // refuses NUL in either
    try {
        common::AtomicFileWriter file(folder, name);
        if (content) {
            content->SetPosition(0);
            std::vector<char> buffer(kChunk);
            for (;;) {
                std::size_t got = 0;
                try {
                    got = content->Read(buffer.data(), buffer.size());
                } catch (const std::exception& e) {
                    throw zip::FileSystemError("Cannot write \"" + file.Path() +
                                               "\": the received stream cannot be read: " + e.what());
                }
                if (got == 0) break;
                file.Write(buffer.data(), got);
            }
        }
        file.Commit();
    } catch (const common::AtomicFileError& e) {
        throw zip::FileSystemError(e.what());
    }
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

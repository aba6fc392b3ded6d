#include "ReceivedFiles.h"

#include "common/AtomicFile.h"
#include "common/Diagnostics.h"
#include "zip/FileSystemError.h"
#include "zip/Path.h"
#include "tether/Stream.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;

// A diagnostic line is one line whatever the partner put in the name.
std::string OneLine(std::string Text)
{
    for (char& Ch : Text)
        if (static_cast<unsigned char>(Ch) < 0x20 || Ch == 0x7f) Ch = '?';
    return Text;
}

void Store(const std::string& Folder, const std::string& Name, TStream* Content)
{
    if (Folder.empty()) throw FileSystemError("No folder for received files (no Downloads folder)");
    TPath::DoCombine(Folder, Name, true);  // refuses NUL in either
    try {
        platform::AtomicFileWriter File(Folder, Name);
        if (Content) {
            Content->SetPosition(0);
            std::vector<char> Buffer(kChunk);
            for (;;) {
                std::size_t Got = 0;
                try {
                    Got = Content->Read(Buffer.data(), Buffer.size());
                } catch (const std::exception& E) {
                    throw FileSystemError("Cannot write \"" + File.Path() +
                                          "\": the received stream cannot be read: " + E.what());
                }
                if (Got == 0) break;
                File.Write(Buffer.data(), Got);
            }
        }
        File.Commit();
    } catch (const platform::AtomicFileError& E) {
        throw FileSystemError(E.what());
    }
}

}  // namespace

std::string DefaultReceivedFilesFolder()
{
    const QString Downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (Downloads.isEmpty() || QDir(Downloads) == QDir(QDir::homePath())) return {};
    return QFile::encodeName(Downloads).toStdString();
}

void StoreReceivedFile(const std::string& Folder, const std::string& Name, TStream* Content)
{
    try {
        Store(Folder, Name, Content);
    } catch (const std::exception& E) {
        platform::Diagnostic("app", OneLine(std::string("received file not stored: ") + E.what()));
        throw;
    }
}

#include "ReceivedFiles.h"

#include "FileSystemError.h"
#include "Path.h"
#include "Stream.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void WriteAll(int Fd, const char *Data, std::size_t Size, const std::string &Path)
{
    while (Size > 0) {
        const ssize_t Done = ::write(Fd, Data, Size);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::FromErrno("Cannot write", Path, errno);
        }
        Data += Done;
        Size -= static_cast<std::size_t>(Done);
    }
}

} // namespace

std::string DefaultReceivedFilesFolder()
{
    const QString Downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (Downloads.isEmpty() || QDir(Downloads) == QDir(QDir::homePath()))
        return {};
    return QFile::encodeName(Downloads).toStdString();
}

void StoreReceivedFile(const std::string &Folder, const std::string &Name, TStream *Content)
{
    if (Folder.empty())
        throw FileSystemError("No folder for received files (no Downloads folder)");
    const std::string Path = TPath::DoCombine(Folder, Name, true);
    // O_NONBLOCK: a FIFO planted under the name must not hang the GUI thread.
    FileHandle File(::open(Path.c_str(),
                           O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (File.Get() < 0)
        throw FileSystemError::FromErrno("Cannot create", Path, errno);
    struct stat St {};
    if (::fstat(File.Get(), &St) != 0)
        throw FileSystemError::FromErrno("Cannot create", Path, errno);
    if (!S_ISREG(St.st_mode))
        throw FileSystemError("Cannot create \"" + Path + "\": not a regular file");

    if (Content) {
        Content->SetPosition(0);
        std::vector<char> Buffer(kChunk);
        while (const std::size_t Got = Content->Read(Buffer.data(), Buffer.size()))
            WriteAll(File.Get(), Buffer.data(), Got, Path);
    }
    // Delayed write errors show up here.
    if (::close(File.Release()) != 0)
        throw FileSystemError::FromErrno("Cannot write", Path, errno);
}

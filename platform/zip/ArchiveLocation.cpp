// Opening the archive's folder, with the privacy check inside the private
// temporary folder, and the delete/create steps relative to it.
#include "zip/ArchiveLocation.h"

#include "zip/FileSystemError.h"
#include "zip/Path.h"
#include "common/PrivateTemp.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvinka::zip {

namespace {

bool IsInside(const std::string& dir, const std::string& root)
{
    return dir == root ||
           (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/');
}

}  // namespace

int OpenPrivateFolder(const std::string& folder)
{
    // The root is created when missing; everything below it must exist.
    common::CheckedFolder opened = common::OpenPrivatePath(folder, common::IfMissing::Fail);
    if (!opened) throw FileSystemError(opened.error);
    return opened.fd.Release();
}

ArchiveLocation::ArchiveLocation(const std::string& zipFileName) : zipFileName_(zipFileName)
{
    const auto slash = zipFileName.rfind('/');
    folder_ = TPath::GetDirectoryName(zipFileName);
    baseName_ = slash == std::string::npos ? zipFileName : zipFileName.substr(slash + 1);
    if (baseName_.empty() || baseName_ == "." || baseName_ == "..")
        throw FileSystemError("Invalid archive name \"" + zipFileName + "\"");
}

ArchiveLocation::~ArchiveLocation()
{
    if (folderFd_ >= 0) ::close(folderFd_);
}

void ArchiveLocation::OpenFolder()
{
    if (folderFd_ >= 0 || openError_ != 0) return;
    const std::string root = TPath::PrivateTempRoot();
    if (!folder_.empty() && IsInside(folder_, root)) {
        try {
            folderFd_ = OpenPrivateFolder(folder_);
        } catch (const FileSystemError&) {
            // A missing folder is reported when the archive is created; a
            // folder that fails the check is refused straight away, before
            // anything in it is deleted.
            struct stat st {};
            if (::lstat(folder_.c_str(), &st) != 0 && errno == ENOENT) {
                openError_ = ENOENT;
                return;
            }
            throw;
        }
        return;
    }
    const char* dir = folder_.empty() ? "." : folder_.c_str();
    folderFd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) openError_ = errno;
}

void ArchiveLocation::DeleteOld()
{
    OpenFolder();
    if (folderFd_ < 0) return;
    if (::unlinkat(folderFd_, baseName_.c_str(), 0) != 0 && errno != ENOENT)
        throw FileSystemError::FromErrno("Cannot delete the old archive", zipFileName_, errno);
}

int ArchiveLocation::CreateNew()
{
    OpenFolder();
    if (folderFd_ < 0) throw FileSystemError::FromErrno("Cannot create archive", zipFileName_, openError_);
    // O_EXCL: the old archive is gone, so anything found here appeared since,
    // and a link planted in its place is not followed.
    const int fd = ::openat(folderFd_, baseName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw FileSystemError::FromErrno("Cannot create archive", zipFileName_, errno);
    return fd;
}

}  // namespace zorvinka::zip

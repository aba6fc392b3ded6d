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

bool IsInside(const std::string& Dir, const std::string& Root)
{
    return Dir == Root ||
           (Dir.size() > Root.size() && Dir.compare(0, Root.size(), Root) == 0 && Dir[Root.size()] == '/');
}

}  // namespace

int OpenPrivateFolder(const std::string& Folder)
{
    // The root is created when missing; everything below it must exist.
    common::CheckedFolder Opened = common::OpenPrivatePath(Folder, common::IfMissing::Fail);
    if (!Opened) throw FileSystemError(Opened.error);
    return Opened.fd.Release();
}

ArchiveLocation::ArchiveLocation(const std::string& ZipFileName) : FZipFileName(ZipFileName)
{
    const auto Slash = ZipFileName.rfind('/');
    FFolder = TPath::GetDirectoryName(ZipFileName);
    FBaseName = Slash == std::string::npos ? ZipFileName : ZipFileName.substr(Slash + 1);
    if (FBaseName.empty() || FBaseName == "." || FBaseName == "..")
        throw FileSystemError("Invalid archive name \"" + ZipFileName + "\"");
}

ArchiveLocation::~ArchiveLocation()
{
    if (FFolderFd >= 0) ::close(FFolderFd);
}

void ArchiveLocation::OpenFolder()
{
    if (FFolderFd >= 0 || FOpenError != 0) return;
    const std::string Root = TPath::PrivateTempRoot();
    if (!FFolder.empty() && IsInside(FFolder, Root)) {
        try {
            FFolderFd = OpenPrivateFolder(FFolder);
        } catch (const FileSystemError&) {
            // A missing folder is reported when the archive is created; a
            // folder that fails the check is refused straight away, before
            // anything in it is deleted.
            struct stat St {};
            if (::lstat(FFolder.c_str(), &St) != 0 && errno == ENOENT) {
                FOpenError = ENOENT;
                return;
            }
            throw;
        }
        return;
    }
    const char* Dir = FFolder.empty() ? "." : FFolder.c_str();
    FFolderFd = ::open(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolderFd < 0) FOpenError = errno;
}

void ArchiveLocation::DeleteOld()
{
    OpenFolder();
    if (FFolderFd < 0) return;
    if (::unlinkat(FFolderFd, FBaseName.c_str(), 0) != 0 && errno != ENOENT)
        throw FileSystemError::FromErrno("Cannot delete the old archive", FZipFileName, errno);
}

int ArchiveLocation::CreateNew()
{
    OpenFolder();
    if (FFolderFd < 0) throw FileSystemError::FromErrno("Cannot create archive", FZipFileName, FOpenError);
    // O_EXCL: the old archive is gone, so anything found here appeared since,
    // and a link planted in its place is not followed.
    const int Fd = ::openat(FFolderFd, FBaseName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0) throw FileSystemError::FromErrno("Cannot create archive", FZipFileName, errno);
    return Fd;
}

}  // namespace zorvinka::zip

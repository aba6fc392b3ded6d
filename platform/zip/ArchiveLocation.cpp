// Opening the archive's folder, with the privacy check inside the private
// temporary folder, and the delete/create steps relative to it.
#include "ArchiveLocation.h"

#include "FileSystemError.h"
#include "Path.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void CheckPrivate(int Fd, const std::string& Folder)
{
    struct stat St {};
    if (::fstat(Fd, &St) != 0)
        throw FileSystemError::FromErrno("Cannot examine folder", Folder, errno);
    if (St.st_uid != ::geteuid())
        throw FileSystemError("Refusing to use folder \"" + Folder + "\": it belongs to another user (uid " +
                              std::to_string(St.st_uid) + ")");
    if ((St.st_mode & 077) != 0) {
        char Mode[8];
        std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(St.st_mode & 07777));
        throw FileSystemError("Refusing to use folder \"" + Folder + "\": it is open to other users (mode " + Mode + ")");
    }
}

int OpenNoFollow(int DirFd, const char* Name, const std::string& Shown)
{
    const int Fd = ::openat(DirFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
        const int Err = errno;
        // O_NOFOLLOW on a link gives ELOOP (or ENOTDIR with O_DIRECTORY).
        struct stat St {};
        if ((Err == ELOOP || Err == ENOTDIR) && ::fstatat(DirFd, Name, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode))
            throw FileSystemError("Refusing to use folder \"" + Shown + "\": it is a symbolic link");
        throw FileSystemError::FromErrno("Cannot open folder", Shown, Err);
    }
    return Fd;
}

bool IsInside(const std::string& Dir, const std::string& Root)
{
    return Dir == Root || (Dir.size() > Root.size() && Dir.compare(0, Root.size(), Root) == 0 && Dir[Root.size()] == '/');
}

} // namespace

int OpenPrivateFolder(const std::string& Root, const std::string& Folder)
{
    // The root's own parent (the shared /tmp) is trusted; the root itself and
    // everything below is opened without following links.
    const std::string Parent = TPath::GetDirectoryName(Root);
    const std::string RootName = Root.substr(Root.rfind('/') + 1);
    const int ParentFd = ::open(Parent.empty() ? "." : Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ParentFd < 0)
        throw FileSystemError::FromErrno("Cannot open folder", Parent, errno);
    int Fd = -1;
    try {
        Fd = OpenNoFollow(ParentFd, RootName.c_str(), Root);
    } catch (...) {
        ::close(ParentFd);
        throw;
    }
    ::close(ParentFd);

    std::string Shown = Root;
    std::string::size_type Pos = Root.size();
    try {
        CheckPrivate(Fd, Shown);
        while (Pos < Folder.size()) {
            const auto Start = Folder.find_first_not_of('/', Pos);
            if (Start == std::string::npos)
                break;
            auto End = Folder.find('/', Start);
            if (End == std::string::npos)
                End = Folder.size();
            const std::string Name = Folder.substr(Start, End - Start);
            Shown = Folder.substr(0, End);
            Pos = End;
            const int Next = OpenNoFollow(Fd, Name.c_str(), Shown);
            ::close(Fd);
            Fd = Next;
            CheckPrivate(Fd, Shown);
        }
    } catch (...) {
        ::close(Fd);
        throw;
    }
    return Fd;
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
    if (FFolderFd >= 0)
        ::close(FFolderFd);
}

void ArchiveLocation::OpenFolder()
{
    if (FFolderFd >= 0 || FOpenError != 0)
        return;
    const std::string Root = TPath::PrivateTempRoot();
    if (!FFolder.empty() && IsInside(FFolder, Root)) {
        try {
            FFolderFd = OpenPrivateFolder(Root, FFolder);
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
    if (FFolderFd < 0)
        FOpenError = errno;
}

void ArchiveLocation::DeleteOld()
{
    OpenFolder();
    if (FFolderFd < 0)
        return;
    if (::unlinkat(FFolderFd, FBaseName.c_str(), 0) != 0 && errno != ENOENT)
        throw FileSystemError::FromErrno("Cannot delete the old archive", FZipFileName, errno);
}

int ArchiveLocation::CreateNew()
{
    OpenFolder();
    if (FFolderFd < 0)
        throw FileSystemError::FromErrno("Cannot create archive", FZipFileName, FOpenError);
    // O_EXCL: the old archive is gone, so anything found here appeared since,
    // and a link planted in its place is not followed.
    const int Fd = ::openat(FFolderFd, FBaseName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0)
        throw FileSystemError::FromErrno("Cannot create archive", FZipFileName, errno);
    return Fd;
}

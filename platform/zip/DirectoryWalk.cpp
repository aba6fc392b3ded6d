// Depth-first listing with readdir; d_type spares a stat per entry on file
// systems that fill it in.
#include "zip/DirectoryWalk.h"

#include "zip/FileSystemError.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvinka::zip {

namespace {

enum class Kind {
    File,
    Folder,
    Skip
};

struct FolderEntry {
    std::string Name;
    Kind What;
};

Kind Classify(int DirFd, const dirent* De)
{
    switch (De->d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Folder;
    case DT_LNK: {
        struct stat St {};
        if (::fstatat(DirFd, De->d_name, &St, 0) != 0) return Kind::Skip;
        return S_ISREG(St.st_mode) ? Kind::File : Kind::Skip;
    }
    case DT_UNKNOWN: {
        struct stat St {};
        if (::fstatat(DirFd, De->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Skip;
        if (S_ISDIR(St.st_mode)) return Kind::Folder;
        if (S_ISLNK(St.st_mode) && ::fstatat(DirFd, De->d_name, &St, 0) != 0) return Kind::Skip;
        return S_ISREG(St.st_mode) ? Kind::File : Kind::Skip;
    }
    default:
        return Kind::Skip;
    }
}

// Reads one folder completely before descending, so only one folder
// descriptor is open at a time however deep the tree is.
std::vector<FolderEntry> ReadFolder(const std::string& Folder)
{
    DIR* D = ::opendir(Folder.c_str());
    if (!D) throw FileSystemError::FromErrno("Cannot read folder", Folder, errno);
    std::vector<FolderEntry> Result;
    const int Fd = ::dirfd(D);
    while (true) {
        errno = 0;
        const dirent* De = ::readdir(D);
        if (!De) {
            const int Err = errno;
            ::closedir(D);
            if (Err != 0) throw FileSystemError::FromErrno("Cannot read folder", Folder, Err);
            return Result;
        }
        if (std::strcmp(De->d_name, ".") == 0 || std::strcmp(De->d_name, "..") == 0) continue;
        const Kind What = Classify(Fd, De);
        if (What != Kind::Skip) Result.push_back({De->d_name, What});
    }
}

void Walk(const std::string& Folder, const std::string& Prefix, std::vector<ListedFile>& Out)
{
    for (auto& E : ReadFolder(Folder)) {
        std::string Full = Folder.back() == '/' ? Folder + E.Name : Folder + "/" + E.Name;
        std::string Name = Prefix + E.Name;
        const std::size_t NameOffset = Full.size() - E.Name.size();
        if (E.What == Kind::Folder)
            Walk(Full, Name + "/", Out);
        else
            Out.push_back({std::move(Full), std::move(Name), NameOffset});
    }
}

}  // namespace

std::vector<ListedFile> ListFilesRecursively(const std::string& Path)
{
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0) throw FileSystemError::FromErrno("Cannot open the project folder", Path, errno);
    if (!S_ISDIR(St.st_mode)) throw FileSystemError::FromErrno("Cannot open the project folder", Path, ENOTDIR);
    std::vector<ListedFile> Out;
    Walk(Path.empty() ? std::string(".") : Path, "", Out);
    return Out;
}

}  // namespace zorvinka::zip

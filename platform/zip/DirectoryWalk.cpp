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
    std::string name;
    Kind what;
};

Kind Classify(int dirFd, const dirent* de)
{
    switch (de->d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Folder;
    case DT_LNK: {
        struct stat st {};
        if (::fstatat(dirFd, de->d_name, &st, 0) != 0) return Kind::Skip;
        return S_ISREG(st.st_mode) ? Kind::File : Kind::Skip;
    }
    case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(dirFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Skip;
        if (S_ISDIR(st.st_mode)) return Kind::Folder;
        if (S_ISLNK(st.st_mode) && ::fstatat(dirFd, de->d_name, &st, 0) != 0) return Kind::Skip;
        return S_ISREG(st.st_mode) ? Kind::File : Kind::Skip;
    }
    default:
        return Kind::Skip;
    }
}

// Reads one folder completely before descending, so only one folder
// descriptor is open at a time however deep the tree is.
std::vector<FolderEntry> ReadFolder(const std::string& folder)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d) throw FileSystemError::FromErrno("Cannot read folder", folder, errno);
    std::vector<FolderEntry> result;
    const int fd = ::dirfd(d);
    while (true) {
        errno = 0;
        const dirent* de = ::readdir(d);
        if (!de) {
            const int err = errno;
            ::closedir(d);
            if (err != 0) throw FileSystemError::FromErrno("Cannot read folder", folder, err);
            return result;
        }
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        const Kind what = Classify(fd, de);
        if (what != Kind::Skip) result.push_back({de->d_name, what});
    }
}

void Walk(const std::string& folder, const std::string& prefix, std::vector<ListedFile>& out)
{
    for (auto& e : ReadFolder(folder)) {
        std::string full = folder.back() == '/' ? folder + e.name : folder + "/" + e.name;
        std::string name = prefix + e.name;
        const std::size_t nameOffset = full.size() - e.name.size();
        if (e.what == Kind::Folder)
            Walk(full, name + "/", out);
        else
            out.push_back({std::move(full), std::move(name), nameOffset});
    }
}

}  // namespace

std::vector<ListedFile> ListFilesRecursively(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileSystemError::FromErrno("Cannot open the project folder", path, errno);
    if (!S_ISDIR(st.st_mode)) throw FileSystemError::FromErrno("Cannot open the project folder", path, ENOTDIR);
    std::vector<ListedFile> out;
    Walk(path.empty() ? std::string(".") : path, "", out);
    return out;
}

}  // namespace zorvinka::zip

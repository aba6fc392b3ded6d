// The file services on Linux: thin wrappers of the *at calls, every
// descriptor made close-on-exec.
#include "common/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvinka::common {
namespace {

int NativeFolder(int folderFd) { return folderFd == kCurrentFolder ? AT_FDCWD : folderFd; }

EntryKind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

void Fill(const struct stat& st, FileStatus& status)
{
    status.kind = KindOf(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.modified = st.st_mtime;
    status.mode = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.ownedByUser = st.st_uid == ::geteuid();
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

bool IsUsableFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

int OpenAt(int folderFd, const std::string& name, unsigned flags, unsigned mode)
{
    int native = O_CLOEXEC;
    if ((flags & kOpenRead) && (flags & kOpenWrite))
        native |= O_RDWR;
    else if (flags & kOpenWrite)
        native |= O_WRONLY;
    else
        native |= O_RDONLY;
    if (flags & kOpenCreate) native |= O_CREAT;
    if (flags & kOpenExclusive) native |= O_EXCL;
    if (flags & kOpenTruncate) native |= O_TRUNC;
    if (flags & kOpenNoFollow) native |= O_NOFOLLOW;
    if (flags & kOpenFolder) native |= O_DIRECTORY;
    if (flags & kOpenNonBlocking) native |= O_NONBLOCK;
    int fd;
    do {
        fd = ::openat(NativeFolder(folderFd), name.c_str(), native, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int MakeFolderAt(int folderFd, const std::string& name, unsigned mode)
{
    const int parent = NativeFolder(folderFd);
    if (::mkdirat(parent, name.c_str(), static_cast<mode_t>(mode)) != 0) return -1;
    if (mode != 0700) return 0;
    // A private folder must not depend on the umask. It was made just now,
    // so the name is ours; still, no link is followed to reach it.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A umask that took the owner's read bit: set the mode by name.
        return ::fchmodat(parent, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    }
    struct stat st {};
    int result = ::fstat(fd, &st);
    if (result == 0 && (st.st_mode & 07777) != 0700) result = ::fchmod(fd, 0700);
    const int err = errno;
    ::close(fd);
    errno = err;
    return result;
}

int RemoveFileAt(int folderFd, const std::string& name) { return ::unlinkat(NativeFolder(folderFd), name.c_str(), 0); }

int RemoveFolderAt(int folderFd, const std::string& name)
{
    return ::unlinkat(NativeFolder(folderFd), name.c_str(), AT_REMOVEDIR);
}

int RenameAt(int folderFd, const std::string& from, const std::string& to)
{
    const int native = NativeFolder(folderFd);
    return ::renameat(native, from.c_str(), native, to.c_str());
}

int CreateUnnamedAt(int folderFd, unsigned mode)
{
    const int fd = ::openat(NativeFolder(folderFd), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    // Older kernels and some file systems give EISDIR or EINVAL instead.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
    return fd;
}

int CreateLinkableUnnamedAt(int folderFd, unsigned mode)
{
    const int fd = CreateUnnamedAt(folderFd, mode);
    if (fd < 0) return -1;
    // It can be given a name only through /proc.
    struct stat info {};
    if (::stat(ProcPath(fd).c_str(), &info) != 0) {
        ::close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

int LinkUnnamedAt(int fd, int folderFd, const std::string& name)
{
    return ::linkat(AT_FDCWD, ProcPath(fd).c_str(), NativeFolder(folderFd), name.c_str(), AT_SYMLINK_FOLLOW);
}

int CloseFd(int fd) { return ::close(fd); }

long long ReadFd(int fd, void* buffer, std::size_t count)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

long long WriteFd(int fd, const void* data, std::size_t count)
{
    ssize_t n;
    do {
        n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

long long WriteAtFd(int fd, const void* data, std::size_t count, std::uint64_t offset)
{
    ssize_t n;
    do {
        n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

long long ReadAtFd(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    ssize_t n;
    do {
        n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t SeekFd(int fd, std::int64_t offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }

int TruncateFd(int fd, std::uint64_t size)
{
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result;
}

int UnhideFd(int) { return 0; }

int FlushFd(int fd) { return ::fsync(fd); }

int StatFd(int fd, FileStatus& status)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    Fill(st, status);
    return 0;
}

int StatAt(int folderFd, const std::string& name, FileStatus& status, bool followLinks)
{
    struct stat st {};
    if (::fstatat(NativeFolder(folderFd), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -1;
    Fill(st, status);
    return 0;
}

unsigned EffectiveUserId() { return ::geteuid(); }

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    entries.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = EntryKind::Other;
        switch (entry->d_type) {
        case DT_REG:
            kind = EntryKind::File;
            break;
        case DT_DIR:
            kind = EntryKind::Folder;
            break;
        case DT_LNK:
            kind = EntryKind::Link;
            break;
        case DT_UNKNOWN: {
            // File systems without d_type: one stat, not following a link.
            struct stat st {};
            if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = KindOf(st.st_mode);
            break;
        }
        default:
            break;
        }
        entries.push_back({name, kind});
    }
    const int err = errno;
    ::closedir(folder);
    errno = err;
    return err == 0 ? 0 : -1;
}

const char* FolderSeparators() { return "/"; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ErrorText(int errorNumber)
{
    // strerror_r has two incompatible signatures; strerrordesc_np is thread-safe and fixed.
    const char* text = ::strerrordesc_np(errorNumber);
    return text ? std::string(text) : "error " + std::to_string(errorNumber);
}

}  // namespace zorvinka::common

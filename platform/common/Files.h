// The file services that differ between Linux and Windows, behind one
// interface; posix/Files.cpp and windows/Files.cpp implement it, chosen by
// the build. Inside the program names are UTF-8 and "/" separates folders
// (Windows also takes "\"); the Windows side turns them into UTF-16 at the
// system call. Descriptors are ints on both sides: on Windows they are C
// runtime descriptors over handles from the wide-character calls, a folder's
// handle held without delete sharing, so the folder cannot be renamed or
// removed while we hold it. A failure returns -1 with errno set (the Windows
// side maps its error codes), so every message reads the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zorvinka::common {

// In place of a folder descriptor: names are taken as paths.
inline constexpr int kCurrentFolder = -100;

enum OpenFlag : unsigned {
    kOpenRead = 1u << 0,
    kOpenWrite = 1u << 1,      // both: read and write
    kOpenCreate = 1u << 2,     // made with mode less the umask (POSIX)
    kOpenExclusive = 1u << 3,  // with kOpenCreate: EEXIST when the name is taken, by a link too
    kOpenTruncate = 1u << 4,
    kOpenNoFollow = 1u << 5,     // a symbolic link or reparse point at the name: ELOOP
    kOpenFolder = 1u << 6,       // a folder descriptor for the *At calls; ENOTDIR otherwise
    kOpenDenyWriters = 1u << 7,  // Windows: refused (EBUSY) while another program may write it
    kOpenNonBlocking = 1u << 8,  // POSIX: a FIFO swapped in since a listing must not block
    kOpenHidden = 1u << 9,       // Windows: a file made now gets the hidden attribute (POSIX: a "." name hides it)
};

// Whether a file or folder made now may take name (one path component).
// Linux: any name but "", "." and ".." without "/" or NUL. Windows refuses
// more, since the *At calls write literal "\\?\" paths and so could make a
// name that Explorer and most programs can neither open nor delete: "\"
// and <>:"|?*, control characters, the reserved device names (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9 and COM/LPT with a superscript 1-3, any
// case, with or without an extension: "nul.txt") and a name that ends in
// "." or " ". The calls that make or rename an entry refuse such a name
// with EINVAL.
bool IsUsableFileName(const std::string& name);

// The *At calls take a folder descriptor (or kCurrentFolder) and one name,
// or a path below it. Descriptors are not inherited by child processes. On
// Windows a name below a folder descriptor holding any of <>:"|?* is refused
// with EINVAL: a colon would name a stream of a file.
int OpenAt(int folderFd, const std::string& name, unsigned flags, unsigned mode = 0666);
// A folder of mode (less the umask) unless mode is exactly 0700, which is
// set whatever the umask; EEXIST when the name is taken, by a link too.
int MakeFolderAt(int folderFd, const std::string& name, unsigned mode);
// A file or a link (on Windows a junction too), never what it points to.
int RemoveFileAt(int folderFd, const std::string& name);
// An empty folder; ENOTEMPTY otherwise.
int RemoveFolderAt(int folderFd, const std::string& name);
// Puts from under the name to, replacing a file there, in the same folder.
int RenameAt(int folderFd, const std::string& from, const std::string& to);
// A read-write file without a name in the folder (O_TMPFILE; on Windows one
// deleted when closed): gone with its descriptor, whatever happens to us.
// EOPNOTSUPP where the file system cannot.
int CreateUnnamedAt(int folderFd, unsigned mode);
// An unnamed file as above that LinkUnnamedAt can later give a name (O_TMPFILE
// reached through /proc); EOPNOTSUPP where there is no such file (Windows,
// no /proc): the caller then writes a hidden named file instead.
int CreateLinkableUnnamedAt(int folderFd, unsigned mode);
// Names the file fd from CreateLinkableUnnamedAt as name in the folder;
// EEXIST when the name is taken.
int LinkUnnamedAt(int fd, int folderFd, const std::string& name);

int CloseFd(int fd);
// Interrupted calls are retried. Sizes as the system returns them.
long long ReadFd(int fd, void* buffer, std::size_t count);
long long WriteFd(int fd, const void* data, std::size_t count);
long long WriteAtFd(int fd, const void* data, std::size_t count, std::uint64_t offset);
// At offset, the file position left where it was.
long long ReadAtFd(int fd, void* buffer, std::size_t count, std::uint64_t offset);
std::int64_t SeekFd(int fd, std::int64_t offset, int whence);  // SEEK_SET/CUR/END
int TruncateFd(int fd, std::uint64_t size);
// Takes away what kOpenHidden gave a file, before it is renamed to the name
// it keeps (Windows; POSIX has nothing to do).
int UnhideFd(int fd);
int FlushFd(int fd);  // to the disk; a folder's entries too (Windows: nothing to do for a folder)

enum class EntryKind {
    File,
    Folder,
    Link,  // a symbolic link, or on Windows any reparse point (junctions too)
    Other  // FIFOs, sockets, devices
};

struct FileStatus {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
    std::time_t modified = 0;  // seconds since the epoch, UTC
    unsigned mode = 0;         // permission bits; on Windows 0444/0644 (0755 for folders) from the attributes
    bool ownedByUser = true;   // by the effective user; Windows: true
    unsigned owner = 0;        // the owner's user id (POSIX); Windows: 0
    // The attribute bits the system keeps for the entry (Windows:
    // FILE_ATTRIBUTE_*, read-only 0x01, hidden 0x02, system 0x04, archive
    // 0x20, ...); none on POSIX, which keeps no such bits.
    std::optional<std::uint32_t> attributes;
};

// The effective user id (POSIX); Windows: 0, as every FileStatus::owner there.
unsigned EffectiveUserId();

int StatFd(int fd, FileStatus& status);
// followLinks false reports a link itself as EntryKind::Link.
int StatAt(int folderFd, const std::string& name, FileStatus& status, bool followLinks);

struct FolderEntry {
    std::string name;  // never "." or ".."
    EntryKind kind;    // a link as Link, unresolved
};

// The entries of the folder at path in the order the file system lists them;
// -1 with errno when it cannot be read.
int ListFolder(const std::string& path, std::vector<FolderEntry>& entries);

// The characters that separate folders in a path: "/", on Windows "\" too.
const char* FolderSeparators();

// Whether path starts at a root ("/x", "C:/x", "\\server\share"): joined
// to nothing.
bool IsAbsolutePath(const std::string& path);

// The system's text for errno values, the same on every thread.
std::string ErrorText(int errorNumber);

// Built on the calls above, the same on both systems (FileTree.cpp).

// Removes what is at path: a file or link itself, a folder with everything
// below it. No link or junction is followed, so nothing outside is touched
// (std::filesystem::remove_all follows junctions on Windows). 0 when nothing
// is left, also when nothing was there; -1 with errno of the first failure.
int RemoveTree(const std::string& path);

}  // namespace zorvinka::common

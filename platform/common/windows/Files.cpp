// The file services on Windows: the wide-character calls, names turned into
// UTF-16 here and nowhere else, handles wrapped as C runtime descriptors.
// The *At calls join the name to the path the folder's handle has now; the
// folder cannot be renamed or removed meanwhile, since its handle is held
// without delete sharing.
#include "common/Files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include "common/PathSyntax.h"
#include "common/windows/FileErrors.h"
#include "common/windows/Win32Support.h"

namespace zorvinka::common {

bool ToWide(const std::string& text, std::wstring& wide)
{
    wide.clear();
    if (text.empty()) return true;
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        errno = EILSEQ;
        return false;
    }
    wide.resize(static_cast<std::size_t>(size));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return true;
}

std::string FromWide(const std::wstring& wide)
{
    if (wide.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

namespace {

constexpr std::uint64_t kEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns steps since 1601
constexpr DWORD kChunk = 1u << 30;                                 // ReadFile and WriteFile take 32-bit counts

int Fail(int errorNumber)
{
    errno = errorNumber;
    return -1;
}

HANDLE HandleOf(int fd)
{
    const intptr_t handle = fd >= 0 ? ::_get_osfhandle(fd) : -1;
    if (handle == -1) errno = EBADF;
    return reinterpret_cast<HANDLE>(handle);
}

std::time_t TimeOf(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    if (ticks < kEpochAsFileTime) return 0;
    return static_cast<std::time_t>((ticks - kEpochAsFileTime) / 10000000ULL);
}

void Fill(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written, FileStatus& status)
{
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    status.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                  : folder                                    ? EntryKind::Folder
                                                              : EntryKind::File;
    status.size = folder ? 0 : (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    status.modified = TimeOf(written);
    status.mode = folder ? 0755 : (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    status.ownedByUser = true;
    status.owner = 0;
    status.attributes = attributes;
}

void Slashes(std::wstring& path) { std::replace(path.begin(), path.end(), L'/', L'\\'); }

// The wide path of name below the folder: the folder's present path with the
// name's components joined to it ("." dropped, ".." taking one away, as the
// system would resolve them).
bool PathAt(int folderFd, const std::string& name, std::wstring& path)
{
    std::wstring wideName;
    if (!ToWide(name, wideName)) return false;
    Slashes(wideName);
    if (folderFd == kCurrentFolder || IsAbsolutePath(name)) {
        path = wideName.empty() ? L"." : wideName;
        return true;
    }
    const HANDLE folder = HandleOf(folderFd);
    if (folder == INVALID_HANDLE_VALUE) return false;
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0) return FailWithLastError() == 0;
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.assign(size + 1, L'\0');
    }
    // The root ("\\?\C:\", "\\?\UNC\server\share\") is never taken away by "..".
    std::size_t rootEnd = path.size();
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        const std::size_t server = path.find(L'\\', 8);
        const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        rootEnd = share == std::wstring::npos ? path.size() : share + 1;
    } else if (path.size() >= 7 && path[5] == L':') {
        rootEnd = 7;
    }
    while (path.size() > rootEnd && path.back() == L'\\') path.pop_back();
    std::size_t start = 0;
    while (start <= wideName.size()) {
        std::size_t end = wideName.find(L'\\', start);
        if (end == std::wstring::npos) end = wideName.size();
        const std::wstring part = wideName.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") continue;
        // A colon would name a stream of a file, the others are wildcards and
        // redirections the system refuses anyway: none is ever a name here.
        if (part.find_first_of(L"<>:\"|?*") != std::wstring::npos) return Fail(EINVAL) == 0;
        if (part == L"..") {
            const std::size_t cut = path.rfind(L'\\');
            if (cut != std::wstring::npos && cut + 1 > rootEnd)
                path.resize(cut);
            else if (cut != std::wstring::npos)
                path.resize(rootEnd);
            continue;
        }
        if (path.back() != L'\\') path += L'\\';
        path += part;
    }
    return true;
}

int Wrap(HANDLE handle, unsigned flags)
{
    int access = _O_RDONLY;
    if ((flags & kOpenRead) && (flags & kOpenWrite))
        access = _O_RDWR;
    else if (flags & kOpenWrite)
        access = _O_WRONLY;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT | access);
    if (fd < 0) {
        ::CloseHandle(handle);
        return Fail(EMFILE);
    }
    return fd;
}

bool Truncate(HANDLE handle, std::uint64_t size)
{
    LARGE_INTEGER here{}, zero{}, target{};
    target.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return false;
    if (!::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
        const DWORD error = ::GetLastError();
        ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
        ::SetLastError(error);
        return false;
    }
    return ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
}

std::wstring RandomSuffix()
{
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    wchar_t text[24];
    std::swprintf(text, 24, L"%08x%08x", static_cast<unsigned>(device()), static_cast<unsigned>(device()));
    return text;
}

// The system takes the part before the first dot, blanks at its end
// dropped, for the device: "nul.txt" and "Com1 .log" are devices too.
bool IsReservedDeviceName(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string number = stem.substr(3);
    // ¹, ² and ³ in UTF-8.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The name a call is to give an entry: the last component of a path.
bool IsUsableNewName(const std::string& path)
{
    const std::size_t root = RootLength(path);
    std::size_t end = path.size();
    while (end > root && IsSeparator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > root && !IsSeparator(path[start - 1])) --start;
    const std::string name = path.substr(start, end - start);
    // A root, "." or "..": a folder that is there already, not a new name.
    if (name.empty() || name == "." || name == "..") return true;
    return IsUsableFileName(name);
}

}  // namespace

bool IsUsableFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    if (name.find_first_of("<>:\"/\\|?*") != std::string::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    return !IsReservedDeviceName(name);
}

int OpenAt(int folderFd, const std::string& name, unsigned flags, unsigned mode)
{
    if ((flags & kOpenCreate) && !IsUsableNewName(name)) return Fail(EINVAL);
    std::wstring path;
    if (!PathAt(folderFd, name, path)) return -1;
    DWORD access = FILE_READ_ATTRIBUTES;
    if ((flags & kOpenRead) || !(flags & kOpenWrite) || (flags & kOpenFolder)) access |= GENERIC_READ;
    if (flags & kOpenWrite) access |= GENERIC_WRITE;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (flags & kOpenFolder) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (flags & kOpenDenyWriters) share = FILE_SHARE_READ;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & kOpenCreate) && (flags & kOpenExclusive))
        disposition = CREATE_NEW;
    else if (flags & kOpenCreate)
        disposition = OPEN_ALWAYS;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if ((flags & kOpenCreate) && !(mode & 0222)) attributes = FILE_ATTRIBUTE_READONLY;
    if (flags & kOpenHidden) attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN;
    if (flags & kOpenFolder) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    if (flags & kOpenNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;

    const HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD found = ::GetFileAttributesW(path.c_str());
        if (error == ERROR_ACCESS_DENIED && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) &&
            !(flags & kOpenFolder))
            return Fail((found & FILE_ATTRIBUTE_REPARSE_POINT) && (flags & kOpenNoFollow) ? ELOOP : EISDIR);
        return Fail(ErrnoOf(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const int err = ErrnoOf(::GetLastError());
        ::CloseHandle(handle);
        return Fail(err);
    }
    int refusal = 0;
    // The handle tells on Windows; wine opens the target of a POSIX link
    // even so and tells only by the name, so the name is asked too.
    const auto isLink = [&] {
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
        const DWORD atName = ::GetFileAttributesW(path.c_str());
        return atName != INVALID_FILE_ATTRIBUTES && (atName & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if ((flags & kOpenNoFollow) && isLink())
        refusal = ELOOP;
    else if ((flags & kOpenFolder) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        refusal = ENOTDIR;
    else if ((flags & kOpenTruncate) && !Truncate(handle, 0))
        refusal = ErrnoOf(::GetLastError());
    if (refusal != 0) {
        ::CloseHandle(handle);
        return Fail(refusal);
    }
    return Wrap(handle, flags);
}

int MakeFolderAt(int folderFd, const std::string& name, unsigned)
{
    if (!IsUsableNewName(name)) return Fail(EINVAL);
    std::wstring path;
    if (!PathAt(folderFd, name, path)) return -1;
    // The mode has no meaning here: a folder inherits its parent's access.
    return ::CreateDirectoryW(path.c_str(), nullptr) ? 0 : FailWithLastError();
}

int RemoveFileAt(int folderFd, const std::string& name)
{
    std::wstring path;
    if (!PathAt(folderFd, name, path)) return -1;
    if (::DeleteFileW(path.c_str())) return 0;
    const DWORD error = ::GetLastError();
    const DWORD found = ::GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) {
        // A link to a folder (a junction too) goes as a file would, its
        // target untouched; a real folder is not a file.
        if (!(found & FILE_ATTRIBUTE_REPARSE_POINT)) return Fail(EISDIR);
        return ::RemoveDirectoryW(path.c_str()) ? 0 : FailWithLastError();
    }
    return Fail(ErrnoOf(error));
}

int RemoveFolderAt(int folderFd, const std::string& name)
{
    std::wstring path;
    if (!PathAt(folderFd, name, path)) return -1;
    return ::RemoveDirectoryW(path.c_str()) ? 0 : FailWithLastError();
}

int RenameAt(int folderFd, const std::string& from, const std::string& to)
{
    if (!IsUsableNewName(to)) return Fail(EINVAL);
    std::wstring fromPath, toPath;
    if (!PathAt(folderFd, from, fromPath) || !PathAt(folderFd, to, toPath)) return -1;
    return ::MoveFileExW(fromPath.c_str(), toPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : FailWithLastError();
}

int CreateUnnamedAt(int folderFd, unsigned)
{
    // Windows has no file without a name: a hidden one that nobody else may
    // open, deleted by the system when its last handle closes, even when the
    // process is killed.
    std::wstring folder;
    if (!PathAt(folderFd, ".", folder)) return -1;
    if (folder.back() != L'\\') folder += L'\\';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = folder + L".unnamed-" + RandomSuffix();
        const HANDLE handle =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return Wrap(handle, kOpenRead | kOpenWrite);
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Fail(ErrnoOf(error));
    }
    return Fail(EEXIST);
}

int CreateLinkableUnnamedAt(int, unsigned) { return Fail(EOPNOTSUPP); }

int LinkUnnamedAt(int, int, const std::string&) { return Fail(EOPNOTSUPP); }

int CloseFd(int fd) { return ::_close(fd); }

long long ReadFd(int fd, void* buffer, std::size_t count)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    DWORD done = 0;
    if (!::ReadFile(handle, buffer, static_cast<DWORD>(std::min<std::size_t>(count, kChunk)), &done, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
        return FailWithLastError();
    }
    return done;
}

long long WriteFd(int fd, const void* data, std::size_t count)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    DWORD done = 0;
    if (!::WriteFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(count, kChunk)), &done, nullptr))
        return FailWithLastError();
    return done;
}

namespace {

// ReadFile and WriteFile at an offset move the file position; pread and
// pwrite do not, so it is put back.
template <typename Transfer>
long long AtOffset(int fd, std::uint64_t offset, Transfer transfer)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER here{}, zero{};
    if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return FailWithLastError();
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    const bool ok = transfer(handle, &at, &done);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    if (!ok) {
        if (error == ERROR_HANDLE_EOF) return 0;
        return Fail(ErrnoOf(error));
    }
    return done;
}

}  // namespace

long long WriteAtFd(int fd, const void* data, std::size_t count, std::uint64_t offset)
{
    return AtOffset(fd, offset, [&](HANDLE handle, OVERLAPPED* at, DWORD* done) {
        return ::WriteFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(count, kChunk)), done, at) != 0;
    });
}

long long ReadAtFd(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    return AtOffset(fd, offset, [&](HANDLE handle, OVERLAPPED* at, DWORD* done) {
        return ::ReadFile(handle, buffer, static_cast<DWORD>(std::min<std::size_t>(count, kChunk)), done, at) != 0;
    });
}

std::int64_t SeekFd(int fd, std::int64_t offset, int whence)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance{}, result{};
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(handle, distance, &result, method)) return FailWithLastError();
    return result.QuadPart;
}

int TruncateFd(int fd, std::uint64_t size)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return Truncate(handle, size) ? 0 : FailWithLastError();
}

int UnhideFd(int fd)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return FailWithLastError();
    if (!(info.FileAttributes & FILE_ATTRIBUTE_HIDDEN)) return 0;
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) ? 0 : FailWithLastError();
}

int FlushFd(int fd)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    // A folder's entries are written through by MoveFileExW already.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    return ::FlushFileBuffers(handle) ? 0 : FailWithLastError();
}

int StatFd(int fd, FileStatus& status)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        status = FileStatus{};
        status.kind = EntryKind::Other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return FailWithLastError();
    Fill(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime, status);
    return 0;
}

int StatAt(int folderFd, const std::string& name, FileStatus& status, bool followLinks)
{
    std::wstring path;
    if (!PathAt(folderFd, name, path)) return -1;
    if (!followLinks) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FailWithLastError();
        Fill(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, status);
        return 0;
    }
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailWithLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(handle, &info);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!ok) return Fail(ErrnoOf(error));
    Fill(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime, status);
    return 0;
}

unsigned EffectiveUserId() { return 0; }

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries)
{
    std::wstring folder;
    if (!ToWide(path.empty() ? "." : path, folder)) return -1;
    Slashes(folder);
    const DWORD found = ::GetFileAttributesW(folder.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
    if (!(found & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ENOTDIR);
    if (folder.back() != L'\\') folder += L'\\';
    folder += L'*';
    entries.clear();
    WIN32_FIND_DATAW data{};
    const HANDLE search = ::FindFirstFileExW(folder.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : FailWithLastError();
    DWORD error = ERROR_NO_MORE_FILES;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const DWORD attributes = data.dwFileAttributes;
        const EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                               : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                                                                           : EntryKind::File;
        entries.push_back({FromWide(name), kind});
    } while (::FindNextFileW(search, &data) || (error = ::GetLastError()) != ERROR_NO_MORE_FILES);
    ::FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : Fail(ErrnoOf(error));
}

const char* FolderSeparators() { return "/\\"; }

bool IsAbsolutePath(const std::string& path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

}  // namespace zorvinka::common

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/TestFiles.h"

namespace zorvinka::testfiles {

bool OnWindows() { return true; }

void SetTemporaryFolder(const std::filesystem::path& folder)
{
    // GetTempPathW reads TMP first, then TEMP.
    const wchar_t* value = folder.empty() ? nullptr : folder.c_str();
    ::SetEnvironmentVariableW(L"TMP", value);
    ::SetEnvironmentVariableW(L"TEMP", value);
}

bool HiddenBySystem(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

unsigned SetUmask(unsigned) { return 0; }

namespace {

// The mount point layout of REPARSE_DATA_BUFFER, which only the driver
// headers declare.
struct MountPointBuffer {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    wchar_t paths[1];
};

}  // namespace

bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why)
{
    // A junction: what an ordinary user can make without the privilege
    // symbolic links need.
    std::error_code error;
    std::filesystem::create_directory(link, error);
    if (error) {
        why = error.message();
        return false;
    }
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    const std::wstring print = std::filesystem::absolute(target).wstring();
    const std::size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(MountPointBuffer, paths) + pathBytes);
    auto* data = reinterpret_cast<MountPointBuffer*>(buffer.data());
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->dataLength = static_cast<WORD>(buffer.size() - 8);
    data->substituteOffset = 0;
    data->substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    data->printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    data->printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(data->paths, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data->paths + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    const HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = "cannot open the folder for the junction: error " + std::to_string(::GetLastError());
        std::filesystem::remove(link, error);
        return false;
    }
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    if (made) return true;
    std::filesystem::remove(link, error);
    // Where junctions cannot be made (wine before 9), a symbolic link, which
    // the seam treats the same: both are reparse points.
    // Wine 8 answers success and makes nothing, so the link is looked for.
    const bool linked =
        ::CreateSymbolicLinkW(link.c_str(), std::filesystem::absolute(target).c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD linkError = ::GetLastError();
    const DWORD found = ::GetFileAttributesW(link.c_str());
    if (linked && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    why = "this system makes neither a junction (FSCTL_SET_REPARSE_POINT: error " + std::to_string(code) +
          ") nor a symbolic link (CreateSymbolicLinkW: " +
          (linked ? std::string("reported success, made nothing") : "error " + std::to_string(linkError)) +
          "); wine 8 makes neither";
    return false;
}

bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why)
{
    const bool linked = ::CreateSymbolicLinkW(link.c_str(), std::filesystem::absolute(target).c_str(),
                                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD linkError = ::GetLastError();
    // Wine 8 may answer success and make nothing, so the link is looked for.
    const DWORD found = ::GetFileAttributesW(link.c_str());
    if (linked && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    std::error_code error;
    if (linked) std::filesystem::remove(link, error);
    why = "this system makes no symbolic link to a file (CreateSymbolicLinkW: " +
          (linked ? std::string("reported success, made no link") : "error " + std::to_string(linkError)) +
          "); wine 8 makes none";
    return false;
}

bool MakeFifo(const std::filesystem::path&, std::string& why)
{
    why = "Windows has no FIFOs in folders: its named pipes live in \\\\.\\pipe\\ alone";
    return false;
}

std::optional<unsigned> FileMode(const std::filesystem::path&) { return std::nullopt; }

FileSizeLimit::FileSizeLimit(std::size_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace zorvinka::testfiles

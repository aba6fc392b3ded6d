/*
 * Reports a folder's free and total bytes, and holds a read-only view of an open file until the
 * object is destroyed.
 */
#include "DiskAccess.h"

#include <windows.h>

#include <io.h>

#include <cerrno>

#include "common/windows/Win32Support.h"

namespace zorvinka::peer {

int FreeSpaceOf(const std::string& folder, std::uint64_t& available, std::uint64_t& total)
{
    std::wstring wide;
    if (!common::ToWide(folder, wide)) return -1;
    ULARGE_INTEGER free{}, whole{};
    // The first count is what the calling user may still take, so a quota lowers it below the
    // volume's free space.
    if (!::GetDiskFreeSpaceExW(wide.c_str(), &free, &whole, nullptr)) return common::FailWithLastError();
    available = free.QuadPart;
    total = whole.QuadPart;
    return 0;
}

MappedFile::MappedFile(int fd, std::size_t size) : size_(size)
{
    // The descriptor still owns this handle, so it is not closed here.
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle == -1) {
        errno = EBADF;
        return;
    }
    // Zero for both size halves means the file's current length; an empty file fails here.
    const HANDLE mapping =
        ::CreateFileMappingW(reinterpret_cast<HANDLE>(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        common::FailWithLastError();
        return;
    }
    // The view keeps the mapping alive; its handle is not needed past here.
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (view == nullptr) common::FailWithLastError();
    ::CloseHandle(mapping);
    data_ = static_cast<const std::uint8_t*>(view);
}

MappedFile::~MappedFile()
{
    if (data_) ::UnmapViewOfFile(data_);
}

}  // namespace zorvinka::peer

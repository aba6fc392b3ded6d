/*
 * Reports a folder's free and total bytes, and keeps a file mapped read-only from construction to
 * destruction.
 */
#include "DiskAccess.h"

#include <sys/mman.h>
#include <sys/statvfs.h>

namespace zorvinka::peer {

int FreeSpaceOf(const std::string& folder, std::uint64_t& available, std::uint64_t& total)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return -1;
    // Without the blocks kept for root; counted in f_frsize units, not f_bsize.
    available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    total = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    return 0;
}

MappedFile::MappedFile(int fd, std::size_t size) : size_(size)
{
    // A size of 0 fails with EINVAL.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(mapped);
}

MappedFile::~MappedFile()
{
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace zorvinka::peer

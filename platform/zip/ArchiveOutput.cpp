// The archive file, written at offsets so write-backs need no seeking.
#include "zip/ArchiveOutput.h"

#include "common/FileSystemError.h"
#include "common/Files.h"

#include <cerrno>

namespace zorvinka::zip {

using common::FileSystemError;

ArchiveFileOutput::ArchiveFileOutput(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}

void ArchiveFileOutput::WriteAt(std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const long long n = common::WriteAtFd(fd_.Get(), p, size, offset);
        if (n <= 0) throw FileSystemError::FromErrno("Cannot write archive", fileName_, n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void ArchiveFileOutput::Truncate(std::uint64_t size)
{
    if (common::TruncateFd(fd_.Get(), size) != 0)
        throw FileSystemError::FromErrno("Cannot write archive", fileName_, errno);
}

void ArchiveFileOutput::Close()
{
    const int fd = fd_.Release();
    if (fd >= 0 && common::CloseFd(fd) != 0) throw FileSystemError::FromErrno("Cannot write archive", fileName_, errno);
}

}  // namespace zorvinka::zip

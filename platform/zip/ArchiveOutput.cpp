// The archive file, written with pwrite so write-backs need no seeking.
#include "zip/ArchiveOutput.h"

#include "zip/FileSystemError.h"

#include <cerrno>
#include <unistd.h>

namespace zorvinka::zip {

ArchiveFileOutput::ArchiveFileOutput(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}

ArchiveFileOutput::~ArchiveFileOutput()
{
    if (fd_ >= 0) ::close(fd_);
}

void ArchiveFileOutput::WriteAt(std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError::FromErrno("Cannot write archive", fileName_, errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void ArchiveFileOutput::Truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throw FileSystemError::FromErrno("Cannot write archive", fileName_, errno);
}

void ArchiveFileOutput::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) throw FileSystemError::FromErrno("Cannot write archive", fileName_, errno);
}

}  // namespace zorvinka::zip

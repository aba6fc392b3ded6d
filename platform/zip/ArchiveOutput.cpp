// The archive file, written with pwrite so write-backs need no seeking.
#include "zip/ArchiveOutput.h"

#include "zip/FileSystemError.h"

#include <cerrno>
#include <unistd.h>

namespace zorvinka::zip {

ArchiveFileOutput::ArchiveFileOutput(int Fd, std::string FileName) : FFd(Fd), FFileName(std::move(FileName)) {}

ArchiveFileOutput::~ArchiveFileOutput()
{
    if (FFd >= 0) ::close(FFd);
}

void ArchiveFileOutput::WriteAt(std::uint64_t Offset, const void* Data, std::size_t Size)
{
    const auto* P = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t N = ::pwrite(FFd, P, Size, static_cast<off_t>(Offset));
        if (N < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError::FromErrno("Cannot write archive", FFileName, errno);
        }
        P += N;
        Size -= static_cast<std::size_t>(N);
        Offset += static_cast<std::uint64_t>(N);
    }
}

void ArchiveFileOutput::Truncate(std::uint64_t Size)
{
    if (::ftruncate(FFd, static_cast<off_t>(Size)) != 0)
        throw FileSystemError::FromErrno("Cannot write archive", FFileName, errno);
}

void ArchiveFileOutput::Close()
{
    const int Fd = FFd;
    FFd = -1;
    if (Fd >= 0 && ::close(Fd) != 0) throw FileSystemError::FromErrno("Cannot write archive", FFileName, errno);
}

}  // namespace zorvinka::zip

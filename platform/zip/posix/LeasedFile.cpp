// Read lease around each project file while it is packed.
#include "zip/LeasedFile.h"

#include "common/FileSystemError.h"
#include "common/Files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace zorvinka::zip {

using common::FileSystemError;

bool LeasedFile::BreakSignalIsHarmless()
{
    struct sigaction current {};
    if (::sigaction(SIGURG, nullptr, &current) != 0) return false;
    if (current.sa_flags & SA_SIGINFO) return false;
    return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
}

LeasedFile::LeasedFile(int dirFd, const char* name, const std::string& path, bool tryLease)
{
    // Non-blocking: a file swapped for a FIFO since the listing must not hang
    // us; it does not change reads of regular files.
    fd_ = common::OwnedFd(common::OpenAt(dirFd, name, common::kOpenRead | common::kOpenNonBlocking));
    if (!fd_.Valid()) throw FileSystemError::FromErrno("Cannot open file for reading", path, errno);
    if (!tryLease || ::fcntl(fd_.Get(), F_SETSIG, SIGURG) != 0) return;
    if (::fcntl(fd_.Get(), F_SETLEASE, F_RDLCK) == 0) {
        hasLease_ = true;
        return;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        fd_.Reset();
        throw FileSystemError("Cannot open file for reading \"" + path + "\": another program has it open for writing");
    }
}

void LeasedFile::ExpectSequentialReading() { ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace zorvinka::zip

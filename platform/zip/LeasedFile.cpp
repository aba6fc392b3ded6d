// Read lease around each project file while it is packed.
#include "zip/LeasedFile.h"

#include "zip/FileSystemError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zorvinka::zip {

bool LeasedFile::BreakSignalIsHarmless()
{
    struct sigaction Current {};
    if (::sigaction(SIGURG, nullptr, &Current) != 0) return false;
    if (Current.sa_flags & SA_SIGINFO) return false;
    return Current.sa_handler == SIG_DFL || Current.sa_handler == SIG_IGN;
}

LeasedFile::LeasedFile(int DirFd, const char* Name, const std::string& Path, bool TryLease)
{
    // O_NONBLOCK: a file swapped for a FIFO since the listing must not hang
    // us; it does not change reads of regular files.
    FFd = ::openat(DirFd, Name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0) throw FileSystemError::FromErrno("Cannot open file for reading", Path, errno);
    if (!TryLease || ::fcntl(FFd, F_SETSIG, SIGURG) != 0) return;
    if (::fcntl(FFd, F_SETLEASE, F_RDLCK) == 0) {
        FHasLease = true;
        return;
    }
    const int Err = errno;
    if (Err == EAGAIN || Err == EWOULDBLOCK) {
        ::close(FFd);
        FFd = -1;
        throw FileSystemError("Cannot open file for reading \"" + Path + "\": another program has it open for writing");
    }
}

LeasedFile::~LeasedFile()
{
    // Closing the descriptor also releases the lease.
    if (FFd >= 0) ::close(FFd);
}

}  // namespace zorvinka::zip

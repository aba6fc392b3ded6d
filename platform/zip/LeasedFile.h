// Opening a project file for reading while keeping writers out, as close as
// Linux allows: a read lease. The kernel refuses a read lease (EAGAIN) while
// any process holds the file open for writing, which is our "cannot be opened
// so" case. While we hold the lease, a process that opens the file for
// writing or truncates it waits until we close it (or until the kernel's
// lease-break-time, 45 s by default, runs out).
//
// The lease-break notification is a signal whose default action is to kill
// the process (SIGIO). We set our own break signal, SIGURG, on each
// descriptor before taking the lease: its default action is to ignore it, and
// nothing in this program uses out-of-band socket data. If the program has
// installed a SIGURG handler, no lease is taken, so that handler never sees
// our breaks.
//
// Only EAGAIN raises. Any other lease error (a file of another user without
// CAP_LEASE, a file system without leases such as NFS or FUSE) reads the
// file without a lease.
#pragma once

#include <string>

namespace zorvinka::zip {

class LeasedFile {
public:
    // Opens `name` relative to `dirFd` (AT_FDCWD: the current folder). Raises
    // FileSystemError naming `shownPath` when the file cannot be opened or is
    // held open for writing elsewhere. tryLease false reads without a lease.
    LeasedFile(int dirFd, const char* name, const std::string& shownPath, bool tryLease);

    // Whether our lease-break signal can be used (checked once per packing
    // thread, not per file).
    static bool BreakSignalIsHarmless();
    ~LeasedFile();
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;

    int Fd() const { return fd_; }
    bool HasLease() const { return hasLease_; }

private:
    int fd_ = -1;
    bool hasLease_ = false;
};

}  // namespace zorvinka::zip

// Opening a project file for reading while keeping writers out; the two
// systems do it differently (posix/LeasedFile.cpp, windows/LeasedFile.cpp).
// Either way a file that another program holds open for writing is refused:
// "Cannot open file for reading "…": another program has it open for writing".
//
// Linux: a read lease, as close as Linux allows. The kernel refuses a read
// lease (EAGAIN) while any process holds the file open for writing. While we
// hold the lease, a process that opens the file for writing or truncates it
// waits until we close it (or until the kernel's lease-break-time, 45 s by
// default, runs out).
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
//
// Windows: the file is opened sharing reading only, so the open fails while
// another program has it open for writing, and nobody can open it for
// writing while we read.
#pragma once

#include "common/OwnedFd.h"

#include <string>

namespace zorvinka::zip {

class LeasedFile {
public:
    // Opens `name` relative to `dirFd` (common::kCurrentFolder: the current
    // folder). Raises FileSystemError naming `shownPath` when the file cannot
    // be opened or is held open for writing elsewhere. tryLease false reads
    // without keeping writers out.
    LeasedFile(int dirFd, const char* name, const std::string& shownPath, bool tryLease);

    // Whether writers can be kept out: on Linux whether our lease-break
    // signal can be used (checked once per packing thread, not per file);
    // always on Windows.
    static bool BreakSignalIsHarmless();
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;

    int Fd() const { return fd_.Get(); }
    // Whether writers are kept out, so the size seen at opening is final.
    bool HasLease() const { return hasLease_; }
    // Tells the system the file will be read once from start to end (Linux:
    // a larger read-ahead; nothing on Windows).
    void ExpectSequentialReading();

private:
    common::OwnedFd fd_;  // closing it also releases the lease
    bool hasLease_ = false;
};

}  // namespace zorvinka::zip

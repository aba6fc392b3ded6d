// Project files are opened sharing reading only: Windows then refuses the
// open while another program has the file open for writing (the seam's
// EBUSY), and refuses writers while we hold it.
#include "zip/LeasedFile.h"

#include "common/FileSystemError.h"
#include "common/Files.h"

#include <cerrno>

namespace zorvinka::zip {

using common::FileSystemError;

bool LeasedFile::BreakSignalIsHarmless() { return true; }

LeasedFile::LeasedFile(int dirFd, const char* name, const std::string& path, bool tryLease)
{
    fd_ = common::OwnedFd(common::OpenAt(dirFd, name, common::kOpenRead | (tryLease ? common::kOpenDenyWriters : 0u)));
    if (!fd_.Valid()) {
        const int err = errno;
        if (err == EBUSY)
            throw FileSystemError("Cannot open file for reading \"" + path +
                                  "\": another program has it open for writing");
        throw FileSystemError::FromErrno("Cannot open file for reading", path, err);
    }
    hasLease_ = tryLease;
}

void LeasedFile::ExpectSequentialReading() {}

}  // namespace zorvinka::zip

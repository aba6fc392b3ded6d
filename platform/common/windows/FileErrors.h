// System error codes as the errno values POSIX gives for the same cases; the
// same file gives errno values their glibc texts (ErrorText, common/Files.h),
// so a message reads the same on both systems. Included only by files under
// windows/.
#pragma once

namespace zorvinka::common {

// A GetLastError() code as the errno value POSIX would give for the same case.
int ErrnoOf(unsigned long windowsError);
// Sets errno from GetLastError() and returns -1.
int FailWithLastError();

}  // namespace zorvinka::common

// What the zip tests do differently on Linux and Windows: the process
// environment, the local time zone, and which tests cannot apply
// (posix/TestSystem.cpp, windows/TestSystem.cpp).
#pragma once

#include <string>

namespace zorvinka::ziptest {

// Sets a variable for the C runtime and the system calls alike; nullptr
// removes it.
void SetEnvironment(const char* name, const char* value);

// The variable that places the user's temporary folder (TMPDIR on Linux,
// TMP on Windows).
const char* TempFolderVariable();

// Makes local time Central European time with EU summer time for this
// process. Returns why it cannot, or "" when done; RestoreLocalTime undoes it.
std::string UseCentralEuropeanTime();
void RestoreLocalTime();

// Why a test of POSIX mode bits, owners or symbolic links cannot run here;
// nullptr where it can.
const char* WhyNoPosixFileModel();

}  // namespace zorvinka::ziptest

// What the zip tests do differently on Linux and Windows: the process
// environment and the local time zone (posix/TestSystem.cpp,
// windows/TestSystem.cpp).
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

}  // namespace zorvinka::ziptest

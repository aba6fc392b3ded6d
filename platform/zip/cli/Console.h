// The command line and the error stream of zorvinka-zip, UTF-8 inside the
// program on both systems (posix/Console.cpp, windows/Console.cpp).
#pragma once

#include <string>
#include <vector>

namespace zorvinka::zip {

// One line on the error stream; on a Windows console as UTF-16, elsewhere as
// the UTF-8 bytes.
void PrintErrorLine(const std::string& utf8);

}  // namespace zorvinka::zip

// A program's arguments as UTF-8 on both systems (posix/ and
// windows/ProgramArguments.cpp). Windows hands main() its arguments in the
// ANSI code page, which cannot hold every Czech name: there they are read
// from the UTF-16 command line instead.
#pragma once

#include <string>
#include <vector>

namespace zorvinka::common {

// The arguments after the program's own name.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace zorvinka::common

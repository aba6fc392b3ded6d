#include "cli/Console.h"

#include <cstdio>

namespace zorvinka::zip {

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrintErrorLine(const std::string& utf8) { std::fprintf(stderr, "%s\n", utf8.c_str()); }

}  // namespace zorvinka::zip

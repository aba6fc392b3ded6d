/*
 * Writes the bytes to stderr unconverted and adds the newline itself.
 */
#include "cli/Console.h"

#include <cstdio>

namespace zorvinka::zip {

void PrintErrorLine(const std::string& utf8) { std::fprintf(stderr, "%s\n", utf8.c_str()); }

}  // namespace zorvinka::zip

// How the system spells a path: what separates folders, where the root ends,
// and when two spellings name the same folder. posix/PathSyntax.cpp and
// windows/PathSyntax.cpp; the path helpers and the archive writer build on it.
#pragma once

#include <cstddef>
#include <string>

namespace zorvinka::common {

// "/"; on Windows "\" too.
bool IsSeparator(char c);

// The separator the system's own programs write between a folder and a name,
// and so the one in every path shown to the user: "/"; on Windows "\".
extern const char kNativeSeparator;

// The path as the system's own programs spell it: on Windows every "/" a
// "\"; on Linux, where "\" is part of a name, the path as it is.
std::string NativeSpelling(std::string path);

// Length of the root the path starts with, 0 for a relative path: "/" on
// Linux; on Windows "C:/" (or "C:" alone), "/" or "\", and "\\server\share".
std::size_t RootLength(const std::string& path);

// Whether `path` is `folder` or lies below it, both spelled without a
// trailing separator. Byte for byte on Linux; on Windows "\" and "/" are
// the same and letters compare as the file system does, ignoring case.
bool IsSameOrInside(const std::string& path, const std::string& folder);

}  // namespace zorvinka::common

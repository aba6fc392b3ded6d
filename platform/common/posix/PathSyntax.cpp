#include "common/PathSyntax.h"

namespace zorvinka::common {

bool IsSeparator(char c) { return c == '/'; }

const char kNativeSeparator = '/';

std::string NativeSpelling(std::string path) { return path; }

std::size_t RootLength(const std::string& path) { return !path.empty() && path.front() == '/' ? 1 : 0; }

bool IsSameOrInside(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

}  // namespace zorvinka::common

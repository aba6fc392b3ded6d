// Rows of the path helpers that differ between the systems: a backslash is
// part of a Linux name but a separator on Windows, which also has drive and
// share roots (posix/PathRows.cpp, windows/PathRows.cpp).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zorvinka::ziptest {

struct CombineRow {
    std::string path1, path2, want;
};

inline std::ostream& operator<<(std::ostream& o, const CombineRow& r)
{
    return o << '"' << r.path1 << "\" + \"" << r.path2 << '"';
}

struct SplitRow {
    std::string path, dir, name;
};

inline std::ostream& operator<<(std::ostream& o, const SplitRow& r) { return o << '"' << r.path << '"'; }

std::vector<CombineRow> SystemCombineRows();
std::vector<SplitRow> SystemSplitRows();

}  // namespace zorvinka::ziptest

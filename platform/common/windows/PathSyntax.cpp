#include "common/PathSyntax.h"

#include <windows.h>

#include "common/windows/Win32Support.h"

namespace zorvinka::common {

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One separator, so that only letters are left to compare.
std::wstring Wide(const std::string& utf8)
{
    std::wstring out;
    if (!common::ToWide(utf8, out)) return {};  // not UTF-8: no Windows name
    for (wchar_t& c : out)
        if (c == L'\\') c = L'/';
    return out;
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

const char kNativeSeparator = '\\';

std::string NativeSpelling(std::string path)
{
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::size_t RootLength(const std::string& path)
{
    const std::size_t n = path.size();
    if (n >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // \\server\share: the root runs to the end of the share's name.
        std::size_t i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < n && !IsSeparator(path[i])) ++i;
            if (part == 0 && i < n) ++i;
        }
        return i;
    }
    if (n >= 2 && IsDriveLetter(path[0]) && path[1] == ':') return n >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return n >= 1 && IsSeparator(path[0]) ? 1 : 0;
}

bool IsSameOrInside(const std::string& path, const std::string& folder)
{
    // Ordinal comparison ignoring case: the file system's own rule for names.
    const std::wstring p = Wide(path), f = Wide(folder);
    if (p.size() < f.size()) return false;
    if (p.size() > f.size() && p[f.size()] != L'/') return false;
    return ::CompareStringOrdinal(p.data(), static_cast<int>(f.size()), f.data(), static_cast<int>(f.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace zorvinka::common

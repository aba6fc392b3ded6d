#include "cli/Console.h"

#include <windows.h>

#include <cstdio>

#include "common/windows/Win32Support.h"

namespace zorvinka::zip {

void PrintErrorLine(const std::string& utf8)
{
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode)) {
        std::wstring wide;
        if (!common::ToWide(utf8 + "\r\n", wide)) wide = L"?\r\n";
        DWORD written = 0;
        ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // A pipe or a file gets the UTF-8 bytes as they are.
    std::fprintf(stderr, "%s\n", utf8.c_str());
}

}  // namespace zorvinka::zip

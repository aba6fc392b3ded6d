#include "common/ProgramArguments.h"

#include <windows.h>

#include <shellapi.h>

#include "common/windows/Win32Support.h"

namespace zorvinka::common {

std::vector<std::string> ProgramArguments(int, char**)
{
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return out;
    for (int i = 1; i < count; ++i) out.push_back(FromWide(wide[i]));
    ::LocalFree(wide);
    return out;
}

}  // namespace zorvinka::common

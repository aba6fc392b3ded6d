// zip-test-runner: starts a command for the Windows suite under wine.
//
//   zip-test-runner.exe [--hold-open FILE] PROGRAM ARGS...
//
// It takes TZ out of the Windows environment before starting PROGRAM. The
// suite sets TZ=CET-1CEST,M3.5.0,M10.5.0/3 and wine converts it on the host
// side into the system zone ("Central Europe Standard Time", summer time from
// the last Sunday of March 2:00 to the last Sunday of October 3:00), which
// the C runtime uses when TZ is unset, as on a real Windows. Left in the
// environment, TZ is parsed by the C runtime itself (msvcrt's _tzset), which
// reads only "CET-1CES" and applies US summer-time dates (second Sunday of
// March to first Sunday of November): 2021-03-20 12:00 UTC then reads 14:00
// instead of 13:00. Wine starts a child with its parent's host environment,
// so the child keeps the host-side zone (tried with wine 8.0).
//
// --hold-open FILE keeps FILE open for writing while PROGRAM runs, the way a
// Windows editor holds a file; a file held by a Linux process is not seen by
// wine's sharing checks.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The quoting CommandLineToArgvW undoes.
std::wstring Quote(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return 125;
    int first = 1;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (count > 2 && std::wstring(argv[1]) == L"--hold-open") {
        held = ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 125;
        first = 3;
    }
    if (first >= count) return 125;
    std::wstring commandLine;
    for (int i = first; i < count; ++i) commandLine += (i > first ? L" " : L"") + Quote(argv[i]);
    ::LocalFree(argv);

    ::SetEnvironmentVariableW(L"TZ", nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 125;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    return static_cast<int>(code);
}

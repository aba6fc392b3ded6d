// Stands in for netsh.exe in the installer's test, where wine's own netsh
// does nothing: appends its command line (UTF-8, one line) to the file that
// ZT_FAKE_NETSH_LOG names and ends with the status ZT_FAKE_NETSH_EXIT gives
// (0 when unset), so the test sees which firewall rules the installer asks
// for and how it takes a refusal.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    const wchar_t* line = ::GetCommandLineW();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), size, nullptr, nullptr);
    if (const char* log = std::getenv("ZT_FAKE_NETSH_LOG")) {
        if (std::FILE* f = std::fopen(log, "ab")) {
            std::fprintf(f, "%s\n", utf8.c_str());
            std::fclose(f);
        }
    }
    const char* status = std::getenv("ZT_FAKE_NETSH_EXIT");
    return status ? std::atoi(status) : 0;
}

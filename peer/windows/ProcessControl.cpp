// The Windows side: the wide command line, the console's UTF-8 code page,
// and a console control handler, which the system calls on a thread of its
// own.
#include "ProcessControl.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>

namespace zorvinka::peer {

namespace {

std::string Utf8(const wchar_t* text)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// The handler is a plain function: what it calls lives here.
std::mutex handlerMutex;
std::function<void()> handlerOnStop;
HANDLE finished = nullptr;  // set once the program has shut down

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    {
        std::lock_guard lock(handlerMutex);
        if (!handlerOnStop) return FALSE;  // the system's default: end the process
        handlerOnStop();
    }
    // The process ends as this returns from a close, logoff or shutdown
    // event: hold it until the peer has shut down as after Ctrl+C (the
    // system allows a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; wide && i < count; ++i) out.push_back(Utf8(wide[i]));
    if (wide) ::LocalFree(wide);
    return out;
}

void PrepareConsole()
{
    ::SetConsoleOutputCP(CP_UTF8);
    // Binary: the C runtime would write "\r\n" for each "\n" otherwise.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

struct StopRequests::State {};

StopRequests::StopRequests() : state_(nullptr) { finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void StopRequests::Start(std::function<void()> onStop)
{
    {
        std::lock_guard lock(handlerMutex);
        handlerOnStop = std::move(onStop);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StopRequests::Stop()
{
    {
        std::lock_guard lock(handlerMutex);
        handlerOnStop = nullptr;
    }
    if (finished) ::SetEvent(finished);
}

StopRequests::~StopRequests() { Stop(); }

}  // namespace zorvinka::peer

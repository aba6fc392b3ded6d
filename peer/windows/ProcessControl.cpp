// The Windows side: the wide command line, the console's UTF-8 code page,
// and a console control handler, which the system calls on a thread of its
// own.
#include "ProcessControl.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>

namespace zorvinka::peer {

namespace {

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

// What the peer program asks of its process that differs between Linux and
// Windows: its arguments as UTF-8, a console that prints UTF-8, and the
// user's stop requests. posix/ProcessControl.cpp and
// windows/ProcessControl.cpp implement it, chosen by the build.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zorvinka::peer {

// Lines written to stdout and stderr reach a terminal or a pipe as the UTF-8
// bytes written, "\n" as "\n".
void PrepareConsole();

// Stop requests: SIGINT and SIGTERM on POSIX; Ctrl+C, Ctrl+Break and the
// console window closing on Windows. Made before any other thread starts
// (POSIX: every thread started later inherits the signal mask); from Start
// until Stop, onStop runs on a thread of its own for each request; Stop
// returns once none runs any more.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    void Start(std::function<void()> onStop);
    void Stop();

private:
    struct State;
    State* state_;
};

}  // namespace zorvinka::peer

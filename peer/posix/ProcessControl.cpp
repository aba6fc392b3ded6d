// The POSIX side: signals taken by one thread through sigwait.
#include "ProcessControl.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace zorvinka::peer {

void PrepareConsole() {}

struct StopRequests::State {
    sigset_t signals;
    std::thread thread;
};

StopRequests::StopRequests() : state_(new State)
{
    // Signals are taken by one thread only; every thread started later
    // inherits the mask. SIGUSR1 lets that thread go at the end.
    ::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&state_->signals);
    sigaddset(&state_->signals, SIGINT);
    sigaddset(&state_->signals, SIGTERM);
    sigaddset(&state_->signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
}

void StopRequests::Start(std::function<void()> onStop)
{
    state_->thread = std::thread([this, onStop = std::move(onStop)] {
        int received = 0;
        while (sigwait(&state_->signals, &received) == 0 && received != SIGUSR1) onStop();
    });
}

void StopRequests::Stop()
{
    if (state_->thread.joinable()) {
        pthread_kill(state_->thread.native_handle(), SIGUSR1);
        state_->thread.join();
    }
}

StopRequests::~StopRequests()
{
    Stop();
    delete state_;
}

}  // namespace zorvinka::peer

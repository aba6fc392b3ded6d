// zorvinka-peer: a headless stand-in for the mobile application (listen) or
// for the desktop side (discover), printing what happens as JSON lines.
#include "PeerOptions.h"
#include "PeerSession.h"

#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <thread>

int main(int argc, char** argv)
{
    using namespace zorvinka::peer;
    PeerOptions options;
    try {
        options = ParsePeerOptions({argv + 1, argv + argc});
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zorvinka-peer: %s (see --help)\n", e.what());
        return 2;
    }
    if (options.help) {
        std::cout << PeerUsage();
        return 0;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "zorvinka-peer: libsodium failed to initialise\n");
        return 1;
    }

    // Signals are taken by one thread only; every thread started later
    // inherits the mask. SIGUSR1 lets that thread go at the end.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    PeerSession session(std::move(options));
    std::thread signalThread([&] {
        int received = 0;
        while (sigwait(&signals, &received) == 0 && received != SIGUSR1) session.RequestStop();
    });
    const int status = session.Run();
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    return status;
}

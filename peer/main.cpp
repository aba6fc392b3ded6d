// zorvinka-peer: a headless stand-in for the mobile application (listen) or
// for the desktop side (discover), printing what happens as JSON lines.
#include "DiscoveringPeer.h"
#include "ListeningPeer.h"
#include "PeerOptions.h"
#include "ProcessControl.h"
#include "common/ProgramArguments.h"

#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

std::unique_ptr<zorvinka::peer::PeerSession> MakeSession(zorvinka::peer::PeerOptions options)
{
    using namespace zorvinka::peer;
    if (options.mode == PeerOptions::Mode::Listen) return std::make_unique<ListeningPeer>(std::move(options));
    return std::make_unique<DiscoveringPeer>(std::move(options));
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace zorvinka::peer;
    PrepareConsole();
    PeerOptions options;
    try {
        options = ParsePeerOptions(zorvinka::common::ProgramArguments(argc, argv));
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

    // Before the session starts any thread.
    StopRequests stops;
    const std::unique_ptr<PeerSession> session = MakeSession(std::move(options));
    stops.Start([&session] { session->RequestStop(); });
    const int status = session->Run();
    stops.Stop();
    return status;
}

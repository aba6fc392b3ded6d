// A hand-played partner for the peer's script tests: the tests' scripted
// partner on loopback, which pairs by the PIN as the answering side and, once
// a peer's pairing run with it is under way, asks that peer for a pairing of
// its own, as a partner does that pairs with us at the same moment.
//   scripted_partner PORT PIN
// One JSON line per event on stdout: "ready", then "asked_back" with what the
// peer answered. It runs until it is killed.
#include "ZorvinkaConventions.h"
#include "support/ScriptedPartner.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: scripted_partner PORT PIN\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    zorvinka::testsupport::ScriptedPartner partner(port, std::string(zorvinka::kManagerText), argv[2]);
    partner.AskBackWhilePairing();
    std::printf("{\"event\": \"ready\", \"manager\": \"%s\"}\n", partner.Id().c_str());
    std::fflush(stdout);
    for (std::size_t told = 0;; ++told) {
        while (!partner.askedBack.WaitFor(told + 1, std::chrono::hours(1))) {}
        std::printf("{\"event\": \"asked_back\", \"answer\": \"%s\"}\n", partner.askedBack.Items()[told].c_str());
        std::fflush(stdout);
    }
}

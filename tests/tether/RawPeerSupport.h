// For tests that speak the protocol by hand against a real manager.
#pragma once

#include <chrono>
#include <string>

#include "Channel.h"
#include "TetherTestSupport.h"
#include "WireFormat.h"

namespace tethertest {

inline tether::HelloMessage HelloFrom(const std::string& from, const std::string& to,
                                      tether::ConnectionPurpose purpose)
{
    tether::HelloMessage h;
    h.purpose = purpose;
    h.fromManager = from;
    h.toManager = to;
    h.fromText = "T";
    h.fromPort = 1;
    h.nonce.assign(32, 7);
    return h;
}

// True when the peer closes the connection (after whatever it still sends)
// before the limit.
inline bool ClosedByPeer(tether::Channel& ch, std::chrono::milliseconds limit = kPatience)
{
    auto until = tether::Clock::now() + limit;
    try {
        for (;;) ch.ReceivePlain(until);
    } catch (const tether::ChannelError& e) {
        return std::string(e.what()).find("timed out") == std::string::npos;
    }
}

}  // namespace tethertest

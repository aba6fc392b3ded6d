// Small pieces both sides of a handshake share.
#pragma once

#include <string>

#include "tether/internal/Channel.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

inline Bytes IdBytes(const std::string& id) { return Bytes(id.begin(), id.end()); }

// The pairing session id: both hellos' nonces, the initiator's first.
inline Bytes PairingSid(const Bytes& initiatorNonce, const Bytes& responderNonce)
{
    Bytes sid = initiatorNonce;
    sid.insert(sid.end(), responderNonce.begin(), responderNonce.end());
    return sid;
}

// The connecting side: plays handshake frames until the exchange has ended;
// true when it succeeded. A frame of any other type ends it as a failure.
template <class Exchange>
[[nodiscard]] bool RunExchange(Channel& ch, Exchange& exchange, Clock::time_point deadline)
{
    while (exchange.CurrentStatus() == Exchange::Status::InProgress) {
        auto f = ch.ReceivePlain(deadline);
        if (f.type != FrameType::Handshake) return false;
        auto reply = exchange.OnMessage(f.body);
        if (!reply.empty()) ch.SendPlain(FrameType::Handshake, reply, deadline);
    }
    return exchange.CurrentStatus() == Exchange::Status::Succeeded;
}

}  // namespace zorvinka::tether

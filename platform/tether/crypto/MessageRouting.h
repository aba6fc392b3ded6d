// The routing both three-message exchanges share: a run that has ended fails
// on any further message, the peer's abort ends it quietly, and each expected
// message goes to its handler.
#pragma once

#include "tether/crypto/Sodium.h"

#include <cstdint>
#include <span>

namespace zorvinka::tether::crypto {

template <class Exchange>
Bytes RouteExchangeMessage(Exchange& exchange, std::span<const uint8_t> message)
{
    using Status = typename Exchange::Status;
    using Step = typename Exchange::Step;
    if (exchange.status_ != Status::InProgress) {
        return exchange.Fail();
    }
    if (message.size() == 1 && message[0] == Exchange::kAbortMessage) {
        exchange.Fail();
        return {};  // the peer already knows
    }
    switch (exchange.step_) {
    case Step::AwaitMessage1:
        return exchange.HandleMessage1(message);
    case Step::AwaitMessage2:
        return exchange.HandleMessage2(message);
    case Step::AwaitMessage3:
        return exchange.HandleMessage3(message);
    case Step::Start:
    case Step::Done:
        break;
    }
    return exchange.Fail();
}

}  // namespace zorvinka::tether::crypto

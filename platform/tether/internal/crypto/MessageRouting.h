// The routing both three-message exchanges share: a run that has ended fails
// on any further message, the peer's abort ends it quietly, and each expected
// message goes to its handler.
#pragma once

#include "tether/internal/crypto/Sodium.h"

#include <cstdint>
#include <span>

namespace zorvinka::tether::crypto {

enum class ExchangeStep {
    Start,
    AwaitMessage1,
    AwaitMessage2,
    AwaitMessage3,
    Done
};

// The exchange's own handlers; it names them, so they may stay private.
template <class Exchange>
struct ExchangeRoutes {
    Bytes (Exchange::*fail)();
    Bytes (Exchange::*message1)(std::span<const uint8_t>);
    Bytes (Exchange::*message2)(std::span<const uint8_t>);
    Bytes (Exchange::*message3)(std::span<const uint8_t>);
};

template <class Exchange>
Bytes RouteExchangeMessage(Exchange& exchange, bool inProgress, ExchangeStep step,
                           const ExchangeRoutes<Exchange>& routes, std::span<const uint8_t> message)
{
    if (!inProgress) {
        return (exchange.*routes.fail)();
    }
    if (message.size() == 1 && message[0] == Exchange::kAbortMessage) {
        (exchange.*routes.fail)();
        return {};  // the peer already knows
    }
    switch (step) {
    case ExchangeStep::AwaitMessage1:
        return (exchange.*routes.message1)(message);
    case ExchangeStep::AwaitMessage2:
        return (exchange.*routes.message2)(message);
    case ExchangeStep::AwaitMessage3:
        return (exchange.*routes.message3)(message);
    case ExchangeStep::Start:
    case ExchangeStep::Done:
        break;
    }
    return (exchange.*routes.fail)();
}

}  // namespace zorvinka::tether::crypto

// The order in which the reasons for a failed search are told.
#include "SearchFailure.h"

#include <algorithm>

namespace zorvinka {

namespace {

TSearchFailure WhyNobodyAnswered(const HostConditions& host)
{
    if (!host.searchedEverywhere) return TSearchFailure::NotFound;
    if (!host.hasLocalNetwork()) return TSearchFailure::NoLocalNetwork;
    switch (host.firewall()) {
    case tether::HostFirewall::Ufw:
        return TSearchFailure::NotFoundBehindUfw;
    case tether::HostFirewall::Firewalld:
        return TSearchFailure::NotFoundBehindFirewalld;
    case tether::HostFirewall::WindowsPublicNetwork:
        return TSearchFailure::NotFoundOnPublicNetwork;
    case tether::HostFirewall::None:
        break;
    }
    return TSearchFailure::NotFound;
}

}  // namespace

SearchFailureReason WhySearchFailed(const std::vector<TPairingOutcome>& failedRuns, bool answered,
                                    const HostConditions& host)
{
    int lockedFor = 0;
    bool usedUp = false, pin = false, version = false;
    for (const TPairingOutcome& run : failedRuns) {
        switch (run.Result) {
        case TPairingResult::Locked:
            lockedFor = std::max(lockedFor, run.RetryAfterSeconds);
            // Locked without a time: our own manager ran out of runs.
            usedUp = usedUp || run.RetryAfterSeconds <= 0;
            break;
        case TPairingResult::PinRefused:
            pin = true;
            break;
        case TPairingResult::Version:
            version = true;
            break;
        default:
            break;
        }
    }
    if (lockedFor > 0) return {TSearchFailure::Locked, lockedFor};
    if (pin) return {TSearchFailure::PinRefused};
    if (version) return {TSearchFailure::OtherVersion};
    if (usedUp) return {TSearchFailure::AttemptsUsedUp};
    if (answered) return {TSearchFailure::NoAnswer};
    return {WhyNobodyAnswered(host)};
}

}  // namespace zorvinka

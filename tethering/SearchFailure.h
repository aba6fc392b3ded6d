// Why a search ended without a partner. The window's link manager and the
// headless peer each word it their own way, but decide it here, alike.
#pragma once

#include "tether/HostNetwork.h"
#include "tether/TetheringEvents.h"

#include <functional>
#include <string_view>
#include <vector>

// Not one of the product's callbacks: why a search ended without a partner,
// so that the window can say so instead of searching for ever.
enum class TSearchFailure {
    NotFound,        // no manager with the product's text answered the search
    PinRefused,      // the pairing failed on the PIN
    Locked,          // pairing is refused after repeated failures, for retryAfterSeconds
    OtherVersion,    // the partner speaks another protocol version
    AttemptsUsedUp,  // this search started as many failing pairing runs as it may
    NoAnswer,        // busy, silent or gone, or paired without bringing a profile
    // Nobody answered, and this host is why, as far as we can tell:
    NoLocalNetwork,           // no interface but loopback can broadcast
    NotFoundBehindUfw,        // ufw is on and may drop the answers
    NotFoundBehindFirewalld,  // firewalld runs and may drop the answers
    NotFoundOnPublicNetwork,  // Windows Defender Firewall guards a network Windows calls public
};

namespace zorvinka {

// What the user types to let the link through a Linux firewall: the package's
// ufw profile and firewalld service, the latter kept over a reload or reboot.
// One line each, for the window's log and the peer's messages alike.
inline constexpr std::string_view kUfwRemedy = "sudo ufw allow ZorvinkaTransfer";
inline constexpr std::string_view kFirewalldRemedy =
    "sudo firewall-cmd --permanent --add-service=zorvinka-transfer && sudo firewall-cmd --reload";

struct SearchFailureReason {
    TSearchFailure failure = TSearchFailure::NotFound;
    int retryAfterSeconds = 0;  // Locked: when pairing is let in again
};

// What of this host can keep a search from finding anyone. Asked only once
// nobody answered, and no further than needed: the questions take time.
struct HostConditions {
    bool searchedEverywhere = false;  // loopback alone passes any firewall
    std::function<bool()> hasLocalNetwork;
    std::function<tether::HostFirewall()> firewall;
};

// failedRuns: how the pairing runs that brought no partner ended. answered:
// a manager with the product's text answered the search. What the user can
// act on comes first: when to try again, the PIN, the partner's version, a
// fresh search; then a partner that answered but did not pair or brought no
// profile; last, this host.
SearchFailureReason WhySearchFailed(const std::vector<TPairingOutcome>& failedRuns, bool answered,
                                    const HostConditions& host);

}  // namespace zorvinka

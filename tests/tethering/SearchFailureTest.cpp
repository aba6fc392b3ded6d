// The order in which a failed search's reasons are told, which the window's
// link manager and the peer share, and which of this host's questions each
// case asks: they take time, so none is asked that cannot change the answer.
#include "SearchFailure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zorvinka::HostConditions;
using zorvinka::tether::HostFirewall;
using R = TPairingResult;
using F = TSearchFailure;

namespace {

TPairingOutcome Run(TPairingResult result, int retryAfterSeconds = 0)
{
    TPairingOutcome outcome;
    outcome.Initiator = true;
    outcome.Result = result;
    outcome.RetryAfterSeconds = retryAfterSeconds;
    return outcome;
}

struct Host {
    bool everywhere = true;
    bool localNetwork = true;
    HostFirewall firewall = HostFirewall::None;
};

struct ReasonCase {
    const char* name;
    std::vector<TPairingOutcome> runs;
    bool answered;
    Host host;
    TSearchFailure failure;
    int retryAfterSeconds = 0;
    std::string asked = "";  // the host's questions, in order: "n" network, "f" firewall
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class SearchFailureReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(SearchFailureReasons, WhatTheUserCanActOnComesFirst)
{
    const ReasonCase& c = GetParam();
    std::string asked;
    HostConditions host;
    host.searchedEverywhere = c.host.everywhere;
    host.hasLocalNetwork = [&] {
        asked += "n";
        return c.host.localNetwork;
    };
    host.firewall = [&] {
        asked += "f";
        return c.host.firewall;
    };
    const zorvinka::SearchFailureReason why = zorvinka::WhySearchFailed(c.runs, c.answered, host);
    EXPECT_EQ(why.failure, c.failure);
    EXPECT_EQ(why.retryAfterSeconds, c.retryAfterSeconds);
    EXPECT_EQ(asked, c.asked);
}

const Host kLoopback{.everywhere = false, .localNetwork = false};
const Host kNoNetwork{.localNetwork = false};
const Host kNoFirewall{};
const Host kUfw{.firewall = HostFirewall::Ufw};
const Host kFirewalld{.firewall = HostFirewall::Firewalld};
const Host kPublic{.firewall = HostFirewall::WindowsPublicNetwork};

INSTANTIATE_TEST_SUITE_P(
    Order, SearchFailureReasons,
    ::testing::Values(
        ReasonCase{"theLongestLockBeforeThePin",
                   {Run(R::PinRefused), Run(R::Locked, 60), Run(R::Locked, 300)},
                   true,
                   kNoNetwork,
                   F::Locked,
                   300},
        ReasonCase{"pinBeforeVersion", {Run(R::Version), Run(R::PinRefused)}, true, kUfw, F::PinRefused},
        ReasonCase{"versionBeforeUsedUp", {Run(R::Locked, 0), Run(R::Version)}, true, kUfw, F::OtherVersion},
        ReasonCase{
            "aLockWithoutTimeIsOurRunsUsedUp", {Run(R::NoAnswer), Run(R::Locked, 0)}, true, kUfw, F::AttemptsUsedUp},
        ReasonCase{"busySilentOrCancelledIsNoAnswer",
                   {Run(R::Busy, 30), Run(R::NoAnswer), Run(R::Cancelled)},
                   true,
                   kNoNetwork,
                   F::NoAnswer},
        ReasonCase{"answeredWithoutARunThatEnded", {}, true, kUfw, F::NoAnswer},
        ReasonCase{"nobodyOnLoopbackAsksNothing", {}, false, kLoopback, F::NotFound},
        ReasonCase{"nobodyWithoutANetworkAsksNoFirewall", {}, false, kNoNetwork, F::NoLocalNetwork, 0, "n"},
        ReasonCase{"nobodyBehindUfw", {}, false, kUfw, F::NotFoundBehindUfw, 0, "nf"},
        ReasonCase{"nobodyBehindFirewalld", {}, false, kFirewalld, F::NotFoundBehindFirewalld, 0, "nf"},
        ReasonCase{"nobodyOnAPublicNetwork", {}, false, kPublic, F::NotFoundOnPublicNetwork, 0, "nf"},
        ReasonCase{"nobodyAndNoFirewall", {}, false, kNoFirewall, F::NotFound, 0, "nf"}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

}  // namespace

// The unicast sweep of a search: which neighbours it asks on which
// interfaces, its pace, and that what is unsent when the search ends is
// dropped. Whom it reaches on loopback: SweepNeighbourhoodTest.cpp.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tether/internal/DiscoverySweep.h"
#include "SweepSupport.h"

using namespace std::chrono_literals;
using namespace zorvinka::tether;
using namespace zorvinka::tethertest;
using zorvinka::testsupport::DiscoveryPort;

namespace {

// --- Which addresses -------------------------------------------------------

struct PlanCase {
    const char* name;
    InterfaceAddress interface;
    std::size_t count;  // 0: the interface is not swept at all
    const char* first;
    const char* last;
    // Addresses inside or near the range that must not turn up among the targets: our own, the
    // network and broadcast addresses of the block, and for the /16 case also hosts of the subnet
    // beyond the block.
    std::vector<const char*> neverAsked;
};

// googletest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class SweepPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(SweepPlanTest, AsksEveryOtherHostOfTheSubnetOnBroadcastLinksOnly)
{
    const auto& c = GetParam();
    const auto plan = PlanSweep({c.interface});
    // An interface that is not swept has no entry in the plan at all, so the case ends here,
    // before plan[0] is touched.
    if (c.count == 0) {
        EXPECT_TRUE(plan.empty()) << DescribeSweep(plan);
        return;
    }
    // Fatal, because the next line indexes plan[0]; the size check below likewise guards front()
    // and back().
    ASSERT_EQ(plan.size(), 1u);
    const auto& targets = plan[0].targets;
    ASSERT_EQ(targets.size(), c.count);
    EXPECT_LE(targets.size(), kMaxSweepAddressesPerInterface);
    EXPECT_EQ(Text(targets.front()), c.first);
    EXPECT_EQ(Text(targets.back()), c.last);
    for (std::size_t i = 1; i < targets.size(); ++i)
        ASSERT_LT(ntohl(targets[i - 1].s_addr), ntohl(targets[i].s_addr)) << "each address once, in order";
    for (const char* never : c.neverAsked)
        for (const auto& t : targets) ASSERT_NE(Text(t), never);
}

// The counts are the size of the block less three: network, broadcast and ourselves. A /30 leaves
// 4 - 3 = 1, a /24 256 - 3 = 253, a /22 1024 - 3 = 1021. Where our own address is the first or
// last host, the expected range begins or ends one address further in, as in slash22_whole and
// slash8_the_block_around_us.
INSTANTIATE_TEST_SUITE_P(
    Subnets, SweepPlanTest,
    testing::Values(
        PlanCase{"slash24",
                 Iface("eth0", "192.168.1.37", 24),
                 253,
                 "192.168.1.1",
                 "192.168.1.254",
                 {"192.168.1.0", "192.168.1.37", "192.168.1.255"}},
        PlanCase{
            "slash30", Iface("eth0", "10.0.0.5", 30), 1, "10.0.0.6", "10.0.0.6", {"10.0.0.4", "10.0.0.5", "10.0.0.7"}},
        // RFC 3021: both addresses of a /31 are hosts.
        PlanCase{"slash31_lower", Iface("eth0", "10.0.0.8", 31), 1, "10.0.0.9", "10.0.0.9", {"10.0.0.8"}},
        PlanCase{"slash31_upper", Iface("eth0", "10.0.0.9", 31), 1, "10.0.0.8", "10.0.0.8", {"10.0.0.9"}},
        PlanCase{"slash32_has_no_neighbour", Iface("eth0", "10.0.0.8", 32), 0, "", "", {}},
        // The /22 around us, not 65,533 hosts: 172.16.76.0 - 172.16.79.255.
        PlanCase{"slash16_the_block_around_us",
                 Iface("wlan0", "172.16.77.9", 16),
                 1021,
                 "172.16.76.1",
                 "172.16.79.254",
                 {"172.16.76.0", "172.16.77.9", "172.16.79.255", "172.16.80.1", "172.16.0.1"}},
        PlanCase{"slash8_the_block_around_us",
                 Iface("wlan0", "10.200.3.254", 8),
                 1021,
                 "10.200.0.1",
                 "10.200.3.253",
                 {"10.200.0.0", "10.200.3.254", "10.200.3.255"}},
        PlanCase{"slash22_whole",
                 Iface("eth0", "10.1.4.1", 22),
                 1021,
                 "10.1.4.2",
                 "10.1.7.254",
                 {"10.1.4.0", "10.1.4.1", "10.1.7.255"}},
        PlanCase{"point_to_point", Iface("ppp0", "10.64.0.2", 24, InterfaceKind::PointToPoint), 0, "", "", {}},
        PlanCase{"loopback", Iface("lo", "127.0.0.1", 8, InterfaceKind::Loopback), 0, "", "", {}},
        PlanCase{"tunnel", Iface("VPN", "10.8.0.2", 24, InterfaceKind::Tunnel), 0, "", "", {}},
        PlanCase{"no_broadcast", Iface("tunl0", "10.9.0.1", 24, InterfaceKind::NoBroadcast), 0, "", "", {}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

TEST(SweepPlan, AsksEachAddressOnceAndNoneOfOurs)
{
    // ppp0 is not swept itself, yet its address is still ours and must be left out of eth0's
    // targets.
    const auto plan =
        PlanSweep({Iface("lo", "127.0.0.1", 8, InterfaceKind::Loopback), Iface("eth0", "192.168.1.10", 24),
                   Iface("wlan0", "192.168.1.20", 24), Iface("ppp0", "192.168.1.30", 32, InterfaceKind::PointToPoint),
                   Iface("wlan0", "10.0.0.2", 30)});
    // wlan0's 192.168.1.0/24 is eth0's: nothing left to ask there.
    ASSERT_EQ(plan.size(), 2u) << DescribeSweep(plan);
    EXPECT_EQ(DescribeSweep(plan), "eth0 192.168.1.10/24 (251 addresses), wlan0 10.0.0.2/30 (1 address)");
    for (const auto& t : plan[0].targets)
        for (const char* ours : {"192.168.1.10", "192.168.1.20", "192.168.1.30"}) ASSERT_NE(Text(t), ours);
}

// --- Pace ------------------------------------------------------------------

struct PaceCase {
    const char* name;
    std::size_t total;
    std::size_t perSecond;
    int maxGapMs;  // the caller comes back after 0..maxGapMs
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class SweepPaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(SweepPaceTest, NoSecondHoldsMoreThanItsShareAndTheRoundEndsOnce)
{
    const auto& c = GetParam();
    SweepPacer pacer(c.total, c.perSecond);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(0, c.maxGapMs);
    // Time is made up and passed in by hand, so the test never sleeps and a simulated hour costs
    // nothing.
    const auto start = Clock::time_point() + 1h;
    std::vector<std::pair<Clock::time_point, std::size_t>> bursts;
    auto now = start;
    std::size_t sent = 0;
    // The hour's limit ends the loop even if the pacer never reports Done; the totals below then
    // fail instead of the test hanging.
    while (!pacer.Done() && now < start + 1h) {
        // Read before Take, which moves the due time on to the next burst.
        const auto due = pacer.Next();
        ASSERT_TRUE(due);
        if (auto n = pacer.Take(now)) {
            EXPECT_GE(now, *due) << "gave before the time it named";
            EXPECT_LE(n, SweepPacer::kBurst);
            bursts.emplace_back(now, n);
            sent += n;
        }
        // The gap may be 0, so the pacer is also asked twice at the same instant.
        now += std::chrono::milliseconds(gap(random));
    }
    EXPECT_EQ(sent, c.total);
    EXPECT_EQ(pacer.Sent(), c.total);
    // Slides a one-second window along, starting it at each burst in turn. The inner loop may stop
    // at the first burst outside the window because the times never decrease.
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        std::size_t inSecond = 0;
        for (std::size_t j = i; j < bursts.size() && bursts[j].first < bursts[i].first + 1s; ++j)
            inSecond += bursts[j].second;
        // One burst of slack, since a window can hold a burst at both ends: at 1000 a second, 16
        // datagrams every 16 ms fall at 0, 16, ... 992 ms, which is 63 bursts or 1008 datagrams.
        ASSERT_LE(inSecond, c.perSecond + SweepPacer::kBurst) << "from burst " << i;
    }
    // One round: nothing more, ever.
    EXPECT_FALSE(pacer.Next());
    EXPECT_EQ(pacer.Take(now + 1h), 0u);
    EXPECT_EQ(pacer.Sent(), c.total);
}

// A gap of up to 60 ms overshoots the 16 ms between bursts at the product rate, so due times are
// missed. With 5 in total the burst must shrink to what is left, and with 0 the loop is never
// entered.
INSTANTIATE_TEST_SUITE_P(Rates, SweepPaceTest,
                         testing::Values(PaceCase{"product_rate_a_block", 1021, 1000, 3},
                                         PaceCase{"product_rate_a_late_caller", 1021, 1000, 60},
                                         PaceCase{"slow_rate", 253, 100, 20},
                                         PaceCase{"fewer_than_a_burst", 5, 1000, 1},
                                         PaceCase{"nothing_to_send", 0, 1000, 1}),
                         [](const testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

TEST(SweepPace, TheFirstBurstGoesAtOnceAndALateCallerIsNotMadeUpFor)
{
    SweepPacer pacer(1021, 1000);
    const auto t0 = Clock::time_point() + 1h;
    EXPECT_LE(*pacer.Next(), t0);
    EXPECT_EQ(pacer.Take(t0), 16u);
    // 16 datagrams at 1000 a second use up 16 ms.
    EXPECT_EQ(*pacer.Next(), t0 + 16ms);
    EXPECT_EQ(pacer.Take(t0 + 15ms), 0u);
    // Half a second late: still one burst, not 500 datagrams at once.
    EXPECT_EQ(pacer.Take(t0 + 500ms), 16u);
    // Counted from when the burst was taken, 500 + 16, not from the due time that was missed.
    EXPECT_EQ(*pacer.Next(), t0 + 516ms);
}

// --- On loopback -----------------------------------------------------------

TEST(SweepOnLoopback, WhatIsUnsentWhenTheSearchEndsIsDropped)
{
    if (!InPrivateNamespace()) GTEST_SKIP() << "broadcasts on every interface: only inside the test namespace";
    DiscoveryPort port;
    auto settings = SweepSettings(port.Port(), TInterfaceScope::AllInterfaces);
    settings.managerSearchWindow = 1000ms;
    settings.sweepAfter = 200ms;
    settings.sweepDatagramsPerSecond = 200;  // 1,021 addresses would take 5 s
    Searcher searcher(settings, kSearcherId, {Iface("wifi", "127.0.5.1", 22)});
    ASSERT_TRUE(searcher.service->Start());
    searcher.service->Search(std::nullopt);
    ASSERT_TRUE(searcher.finished.WaitFor(1));
    // Read after the search has finished, so that the number can be held against the diagnostic
    // line and against the later count.
    const auto sent = searcher.service->SweepDatagramsSent();
    EXPECT_GT(sent, 0u);
    // The sweep has the 800 ms between sweepAfter and the end of the window: 200 * 8 / 10 = 160,
    // plus one burst.
    EXPECT_LE(sent, 200u * 8 / 10 + SweepPacer::kBurst);
    EXPECT_TRUE(searcher.Said("wifi 127.0.5.1/22 (1021 addresses)"));
    EXPECT_TRUE(searcher.Said("ended before its unicast sweep: it asked " + std::to_string(sent) + " of 1021"));
    // At 200 a second a burst of 16 is due every 80 ms, so a sweep still running would show at
    // least three more in this time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(searcher.service->SweepDatagramsSent(), sent);
}

}  // namespace

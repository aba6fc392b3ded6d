// The unicast sweep of a search: when no broadcast has brought an answer,
// the same query goes to each neighbour of our own subnets one by one, since
// many Wi-Fi networks drop broadcast frames but pass unicast. Which addresses,
// and how fast: pure functions and a pacer fed the time, so that the bounds
// that keep the sweep a good citizen on a shared network are tested without
// a network or a clock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tether/internal/Socket.h"

namespace zorvinka::tether {

// A subnet larger than this is swept only in the block of this size around
// our own address: a /16 would be 65,534 hosts.
inline constexpr unsigned kSweepBlockPrefix = 22;
// Of a /22 block, everything but its first and last address.
inline constexpr std::size_t kMaxSweepAddressesPerInterface = 1022;

// The addresses one interface's sweep asks: every other host address of its
// subnet, of a subnet larger than /22 the /22 block around own; never the
// network or broadcast address (of the block) and never own. A /31 has two
// hosts and no network or broadcast address (RFC 3021), so the other one; a
// /32 has no neighbour. In ascending order.
std::vector<in_addr> SweepAddresses(in_addr own, unsigned prefixLength);

struct SweepInterface {
    std::string interfaceName;
    in_addr address;  // ours
    unsigned prefixLength = 0;
    std::vector<in_addr> targets;
};

// The interfaces a sweep asks through and what it asks on each: only
// broadcast links (never loopback, point-to-point, tunnels or any other link
// without broadcast), no address of ours on any interface, and each address
// once where two interfaces share a subnet.
// Interfaces left with nothing to ask are left out.
std::vector<SweepInterface> PlanSweep(const std::vector<InterfaceAddress>& interfaces);

// "eth0 10.77.0.2/24 (253 addresses), wlan0 ...", for diagnostic lines.
std::string DescribeSweep(const std::vector<SweepInterface>& plan);

// Spreads one round of datagrams over time: bursts of at most `burst`, and
// each burst only once the one before it has had its share of time at
// perSecond. In any second at most perSecond + burst go out, however late
// the caller comes; a caller that comes late is not made up for.
class SweepPacer {
public:
    static constexpr std::size_t kBurst = 16;

    SweepPacer(std::size_t total, std::size_t perSecond, std::size_t burst = kBurst);

    // How many of the round may go now; they count as sent.
    std::size_t Take(Clock::time_point now);
    // When Take next gives any; none once the round is through.
    std::optional<Clock::time_point> Next() const;

    std::size_t Sent() const { return sent_; }
    std::size_t Total() const { return total_; }
    bool Done() const { return sent_ == total_; }

private:
    std::size_t total_;
    std::size_t perSecond_;
    std::size_t burst_;
    std::size_t sent_ = 0;
    std::optional<Clock::time_point> next_;  // none: the first burst may go at once
};

}  // namespace zorvinka::tether

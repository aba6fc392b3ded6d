// Which neighbours a sweep asks, and at what pace.
#include "tether/internal/DiscoverySweep.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace zorvinka::tether {

namespace {

// Works out which addresses a unicast sweep asks and how quickly. PlanSweep takes the candidates
// of each broadcast interface from SweepAddresses and drops repeats, and SweepPacer cuts the
// resulting total into bursts by the times its caller passes in. Nothing here sends or reads a
// clock. Address arithmetic is done in host byte order, and FromHost converts the results back.
in_addr FromHost(std::uint32_t host)
{
    in_addr a{};
    a.s_addr = htonl(host);
    return a;
}

}  // namespace

std::vector<in_addr> SweepAddresses(in_addr own, unsigned prefixLength)
{
    std::vector<in_addr> out;
    const std::uint32_t self = ntohl(own.s_addr);
    if (prefixLength >= 32) return out;
    if (prefixLength == 31) {
        // Flips the last bit to get the other address of the pair: .4 gives .5, and .5 gives .4.
        out.push_back(FromHost(self ^ 1u));
        return out;
    }
    const unsigned prefix = std::max(prefixLength, kSweepBlockPrefix);
    const std::uint32_t mask = ~0u << (32 - prefix);
    const std::uint32_t first = (self & mask) + 1;
    const std::uint32_t last = (self | ~mask) - 1;
    out.reserve(last - first + 1);
    for (std::uint32_t host = first; host <= last; ++host)
        if (host != self) out.push_back(FromHost(host));
    return out;
}

std::vector<SweepInterface> PlanSweep(const std::vector<InterfaceAddress>& interfaces)
{
    std::set<std::uint32_t> asked;
    // Entered in advance, so the insert below fails for our own addresses just as it does for
    // repeats.
    for (const auto& i : interfaces) asked.insert(i.address.s_addr);  // our own, wherever they are
    std::vector<SweepInterface> plan;
    for (const auto& i : interfaces) {
        if (i.kind != InterfaceKind::Broadcast || i.address.s_addr == 0) continue;
        SweepInterface s{i.interfaceName, i.address, i.prefixLength, {}};
        for (const auto& a : SweepAddresses(i.address, i.prefixLength))
            if (asked.insert(a.s_addr).second) s.targets.push_back(a);
        if (!s.targets.empty()) plan.push_back(std::move(s));
    }
    return plan;
}

std::string DescribeSweep(const std::vector<SweepInterface>& plan)
{
    std::string text;
    for (const auto& s : plan) {
        if (!text.empty()) text += ", ";
        sockaddr_in a{};
        a.sin_addr = s.address;
        text += s.interfaceName + " " + FormatAddress(a) + "/" + std::to_string(s.prefixLength) + " (" +
                std::to_string(s.targets.size()) + (s.targets.size() == 1 ? " address)" : " addresses)");
    }
    return text;
}

// Raises a rate or burst of 0 to 1, since Take divides by the rate and an empty burst would never
// finish the round.
SweepPacer::SweepPacer(std::size_t total, std::size_t perSecond, std::size_t burst)
    : total_(total), perSecond_(std::max<std::size_t>(perSecond, 1)), burst_(std::max<std::size_t>(burst, 1))
{}

std::size_t SweepPacer::Take(Clock::time_point now)
{
    if (Done() || (next_ && now < *next_)) return 0;
    const std::size_t n = std::min(burst_, total_ - sent_);
    sent_ += n;
    // From now, not from when the burst was due: a late caller must not
    // send two bursts' worth at once.
    next_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                      static_cast<std::int64_t>(n) * 1'000'000'000 / static_cast<std::int64_t>(perSecond_)));
    return n;
}

std::optional<Clock::time_point> SweepPacer::Next() const
{
    if (Done()) return std::nullopt;
    return next_ ? *next_ : Clock::time_point::min();
}

}  // namespace zorvinka::tether

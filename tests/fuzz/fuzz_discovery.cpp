// Discovery datagrams from anyone on the network: ParseDatagram must take any
// bytes without throwing, and whatever it accepts must encode back to exactly
// those bytes and parse again to the same value.
#include "tether/internal/DiscoveryDatagram.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace zorvinka::tether;

namespace {

// Feeds one input to the parser and aborts on any broken promise, which the fuzzer records as a
// crash. Rejected input ends the run early; accepted input goes through encoding, a second parse
// and a field-by-field comparison, and shutdown notices also have their tags recomputed under a
// fixed key.
[[noreturn]] void FailCheck(const char* what)
{
    std::fprintf(stderr, "fuzz_discovery: %s\n", what);
    std::abort();
}

bool Same(const DiscoveryQuery& a, const DiscoveryQuery& b)
{
    return a.managerId == b.managerId && a.searchId == b.searchId && a.replyPort == b.replyPort;
}

bool Same(const DiscoveryAnnounce& a, const DiscoveryAnnounce& b)
{
    return a.managerId == b.managerId && a.text == b.text && a.name == b.name && a.tcpPort == b.tcpPort &&
           a.searchId == b.searchId;
}

bool Same(const ShutdownNotice& a, const ShutdownNotice& b)
{
    // Equal counts are settled first, so the loop can index both lists. Order matters: the same
    // tags in another order compare as different.
    if (a.managerId != b.managerId || a.nonce != b.nonce || a.tags.size() != b.tags.size()) return false;
    for (std::size_t i = 0; i < a.tags.size(); ++i)
        if (a.tags[i].receiverId != b.tags[i].receiverId || a.tags[i].tag != b.tags[i].tag) return false;
    return true;
}

// Has to stay below the other overloads. An alternative whose overload is not yet visible here
// would convert to the variant and call this function again without end.
bool Same(const DiscoveryDatagram& a, const DiscoveryDatagram& b)
{
    // Without this check std::get would throw when the two hold different alternatives.
    if (a.index() != b.index()) return false;
    return std::visit([&b](const auto& x) { return Same(x, std::get<std::decay_t<decltype(x)>>(b)); }, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto parsed = ParseDatagram(bytes);
    if (!parsed) return 0;

    const Bytes again = EncodeDatagram(*parsed);
    // The four-iterator form also compares lengths, so a trailing byte the parser ignored would be
    // caught.
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()))
        FailCheck("an accepted datagram does not encode back to its bytes");
    const auto reparsed = ParseDatagram(again);
    if (!reparsed || !Same(*parsed, *reparsed)) FailCheck("an encoded datagram does not parse to the same value");

    // A notice verifies for a receiver exactly when it carries that receiver's right tag.
    if (const auto* notice = std::get_if<ShutdownNotice>(&*parsed)) {
        const Bytes key(32, 0x42);
        for (const auto& t : notice->tags) {
            const auto right = ShutdownTagFor(key, notice->managerId, t.receiverId, notice->nonce);
            // Searches all the tags because a receiver may be listed twice: with a wrong tag first
            // and the right one second, verification must still succeed.
            const bool carried = std::any_of(notice->tags.begin(), notice->tags.end(), [&](const ShutdownTag& u) {
                return u.receiverId == t.receiverId && u.tag == right;
            });
            if (VerifyShutdownTag(*notice, t.receiverId, key) != carried)
                FailCheck("shutdown tag check disagrees with the tags carried");
        }
    }
    return 0;
}

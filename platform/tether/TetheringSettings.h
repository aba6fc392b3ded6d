// Every setting of the framework that a test or the peer may vary, with the
// product's defaults in this one place. The app uses the defaults unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorvinka::tether {
class EventDispatcher;
class PairingBudget;
}  // namespace zorvinka::tether

// Diagnostic lines of the framework (see LinkLog.h): warnings for what it
// drops or refuses, debug lines for the routine steps around them.
enum class TLogLevel {
    Debug,
    Warning
};
using TLogSink = std::function<void(TLogLevel level, const std::string& line)>;

enum class TInterfaceScope {
    AllInterfaces,  // every up IPv4 interface with a broadcast address, plus loopback; the only one that sweeps
    LoopbackOnly    // 127.255.255.255 only
};

namespace zorvinka::tether {

// Ports a socket may take, the first free one; {0, 0}: any the system picks.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool Any() const { return first == 0; }
};

struct TetheringSettings {
    using Ms = std::chrono::milliseconds;

    // UDP port shared by every manager on a host for discovery.
    static constexpr std::uint16_t kProductDiscoveryPort = 47474;
    // Fixed, so that a host firewall can let them in by a rule written in
    // advance (the firewall profiles of the package name the same ranges):
    // a manager's reply socket, where discovery answers come, and its TCP
    // listener. Several managers on a host take the next free port.
    static constexpr PortRange kProductReplyPorts{47475, 47489};
    static constexpr PortRange kProductListenPorts{47474, 47489};

    std::uint16_t discoveryPort = kProductDiscoveryPort;
    PortRange replyPorts = kProductReplyPorts;
    PortRange listenPorts = kProductListenPorts;
    TInterfaceScope interfaces = TInterfaceScope::AllInterfaces;

    Ms managerSearchWindow{2900};  // network adapter's search time
    Ms queryRepeatInterval{600};   // queries are repeated inside the window
    // A search (on every interface) that no manager has answered this long
    // into its window also asks each neighbour of its subnets by unicast,
    // once, at most sweepDatagramsPerSecond for the whole search (0: never).
    Ms sweepAfter{1000};
    std::size_t sweepDatagramsPerSecond = 1000;
    Ms profileDiscoveryLimit{5000};
    Ms connectLimit{5000};       // transport connection of Connect
    Ms helloLimit{3000};         // an accepted connection's whole hello must have arrived by then
    Ms handshakeLimit{10000};    // hello and handshake of a connection, from its start
    Ms unpairLimit{2000};        // best effort notice to the remote manager
    Ms pairingRetryDelay{1000};  // a source address's pairing requests refused this long after it failed one
    Ms keepAliveInterval{5000};  // a frame at least this often on idle links
    Ms deadAfterSilence{30000};  // a link without any frame for this long is dead

    // Largest resource accepted.
    std::uint64_t maxResourceSize = 16ull << 30;

    // Received streams larger than this go to an unnamed file in spoolFolder
    // (empty: the user's private temporary folder) instead of memory.
    std::uint64_t spoolThreshold = 16ull << 20;
    std::string spoolFolder;
    // Resources of one incoming connection that are acknowledged but not yet
    // handled, and the memory they may hold; beyond it streams are spooled
    // and the reader waits.
    std::size_t receiveQueueLimit = 64;
    std::uint64_t receiveQueueMemory = 32ull << 20;

    // What others may cost us. A peer that goes beyond a limit loses its
    // connection; nothing else is affected.
    // Failed pairing runs answered by this process (each one lets the
    // other side test a PIN) allowed per sliding window, all its managers
    // together. Over it, pairing requests are refused as locked.
    std::size_t pairingFailureLimit = 10;
    Ms pairingFailureWindow = std::chrono::minutes(10);
    // Where those failures are counted; null: the process's own budget.
    std::shared_ptr<PairingBudget> pairingFailures;
    // Failed pairing runs one manager may start in its life (the window
    // makes a new one for every search): so many made-up managers cannot
    // get more guesses than this from one search.
    std::size_t initiatorFailureLimit = 10;
    // Incoming connections per manager, at once. A new one that finds the
    // manager full takes the place of the oldest one still in its handshake
    // (one that has not even sent a whole hello first); only when every
    // place is held by an authenticated connection is it closed at once.
    std::size_t maxIncomingConnections = 64;
    // Not yet past the channel handshake, per address; at this limit a new
    // connection from the address takes the place of its oldest one.
    std::size_t maxUnauthenticatedPerSource = 8;
    // Managers one search keeps; further announcements are dropped.
    std::size_t maxManagersPerSearch = 256;
    // Pairing runs this manager starts at once; further PairManager calls
    // wait in line (at most maxManagersPerSearch of them).
    std::size_t maxConcurrentPairings = 4;
    // Worker threads per manager (authenticated connections, pairing runs,
    // event deliveries); unauthenticated connections cost none.
    std::size_t maxWorkerThreads = 48;
    // Longest description (profile or resource): all a u16 length can say.
    static constexpr std::size_t kMaxDescriptionSize = 0xFFFF;
    // Largest string, integer or Boolean value accepted; streams have maxResourceSize.
    std::uint64_t maxDataValueSize = 1ull << 20;

    // Shown to others as managerName; empty = this host's name.
    std::string managerName;

    // Where events run when SynchronizeEvents is true; null runs them on the
    // framework thread that raised them.
    std::shared_ptr<EventDispatcher> dispatcher;

    // Where the framework's diagnostic lines go; empty: warnings to stderr.
    TLogSink log;
};

}  // namespace zorvinka::tether

// Every setting of the framework that a test or the peer may vary, with the
// product's defaults in this one place. The app uses the defaults unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class EventDispatcher;

enum class TInterfaceScope {
    AllInterfaces,  // every up IPv4 interface with a broadcast address, plus loopback
    LoopbackOnly    // 127.255.255.255 only
};

struct TetheringSettings {
    using ms = std::chrono::milliseconds;

    // UDP port shared by every manager on a host for discovery.
    static constexpr std::uint16_t kProductDiscoveryPort = 47474;

    std::uint16_t DiscoveryPort = kProductDiscoveryPort;
    TInterfaceScope Interfaces = TInterfaceScope::AllInterfaces;

    ms ManagerSearchWindow{2900};   // network adapter's search time
    ms QueryRepeatInterval{600};    // queries are repeated inside the window
    ms ProfileDiscoveryLimit{5000};
    ms ConnectLimit{5000};          // transport connection of Connect
    ms HandshakeLimit{10000};       // pairing and channel handshakes, per request
    ms UnpairLimit{2000};           // best effort notice to the remote manager
    ms PairingRetryDelay{1000};     // pairing requests refused this long after a failed one
    ms KeepAliveInterval{5000};     // a frame at least this often on idle links
    ms DeadAfterSilence{30000};     // a link without any frame for this long is dead

    // Largest resource accepted; received streams are kept in memory.
    std::uint64_t MaxResourceSize = 16ull << 30;

    // Shown to others as ManagerName; empty = this host's name.
    std::string ManagerName;

    // Where events run when SynchronizeEvents is true; null runs them on the
    // framework thread that raised them.
    std::shared_ptr<EventDispatcher> Dispatcher;
};

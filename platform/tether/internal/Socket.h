// Socket helpers over the socket services (SocketSystem.h): deadlines, TCP
// connect with a time limit, the broadcast addresses discovery sends to, and
// a wake-up for threads that sit in poll().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tether/internal/SocketSystem.h"
#include "tether/TetheringSettings.h"

namespace zorvinka::tether {

using Clock = std::chrono::steady_clock;

using Fd = OwnedSocket;

// Milliseconds left until deadline, clamped to [0, INT_MAX]; -1 for "none".
int PollTimeout(std::optional<Clock::time_point> deadline);

std::string FormatAddress(const sockaddr_in& addr);  // "a.b.c.d"
// "a.b.c.d:port" -> address; nullopt for anything else.
std::optional<sockaddr_in> ParseEndpoint(const std::string& text);
std::optional<in_addr> ParseIPv4(const std::string& text);
bool IsLoopback(const in_addr& addr);

// An interface discovery sends through, and where.
struct BroadcastTarget {
    std::string interfaceName;
    in_addr address;
};

// Every up IPv4 interface that has a broadcast address, read afresh, then
// 127.255.255.255 on lo (loopback delivers there though it has no broadcast
// flag); each address once.
std::vector<BroadcastTarget> BroadcastTargets(TInterfaceScope scope);
std::vector<in_addr> BroadcastAddresses(TInterfaceScope scope);
// "eth0 10.77.0.255, lo 127.255.255.255", for diagnostic lines.
std::string DescribeTargets(const std::vector<BroadcastTarget>& targets);

// A non-blocking UDP socket bound to the wildcard address (broadcasts reach
// only wildcard-bound sockets), port 0 for any; shared = address and port
// reuse, so every manager on the host can bind the discovery port. Invalid
// Fd on failure.
Fd BindUdp(std::uint16_t port, bool shared);

// Calls bindTo for each port of range in turn until one succeeds, and
// returns that port; for an empty range or when every port is taken, calls
// it once with 0 and returns 0 (fellBack is set in the second case).
std::uint16_t BindFirstFree(const PortRange& range, const std::function<bool(std::uint16_t)>& bindTo, bool& fellBack);

// The port a socket is bound to; 0 when it cannot be read.
std::uint16_t LocalPort(SocketHandle socket);

// Non-blocking TCP connect that gives up at the deadline, or as soon as
// cancel (if given) becomes readable; invalid Fd on failure.
Fd ConnectTcp(const sockaddr_in& to, Clock::time_point deadline, SocketHandle cancel = kNoSocket);

// Wake() makes the read end readable until Clear(): a pipe on POSIX, a
// loopback socket pair on Windows.
class WakePipe {
public:
    WakePipe();
    SocketHandle ReadFd() const { return read_.Get(); }
    void Wake();
    void Clear();

private:
    OwnedSocket read_, write_;
};

}  // namespace zorvinka::tether

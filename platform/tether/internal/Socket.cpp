// Socket helpers of the framework, the same on every system.
#include "tether/internal/Socket.h"

#include <algorithm>
#include <climits>

namespace zorvinka::tether {

int PollTimeout(std::optional<Clock::time_point> deadline)
{
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

std::string FormatAddress(const sockaddr_in& addr)
{
    StartSockets();
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return buf;
}

std::optional<in_addr> ParseIPv4(const std::string& text)
{
    StartSockets();
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a;
}

std::optional<sockaddr_in> ParseEndpoint(const std::string& text)
{
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto ip = ParseIPv4(text.substr(0, colon));
    if (!ip) return std::nullopt;
    auto portText = text.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto port = std::stoul(portText);
    if (port == 0 || port > 65535) return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = *ip;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

bool IsLoopback(const in_addr& addr) { return (ntohl(addr.s_addr) >> 24) == 127; }

std::vector<BroadcastTarget> BroadcastTargets(TInterfaceScope scope)
{
    std::vector<BroadcastTarget> out;
    auto add = [&out](const char* name, in_addr a) {
        if (std::none_of(out.begin(), out.end(),
                         [&](const BroadcastTarget& b) { return b.address.s_addr == a.s_addr; }))
            out.push_back({name ? name : "", a});
    };
    if (scope == TInterfaceScope::AllInterfaces) {
        for (const auto& i : UpInterfaceBroadcasts()) add(i.interfaceName.c_str(), i.broadcast);
    }
    in_addr lo{};
    lo.s_addr = htonl(0x7FFFFFFFu);  // 127.255.255.255
    add("lo", lo);
    return out;
}

std::vector<in_addr> BroadcastAddresses(TInterfaceScope scope)
{
    std::vector<in_addr> out;
    for (const auto& t : BroadcastTargets(scope)) out.push_back(t.address);
    return out;
}

std::string DescribeTargets(const std::vector<BroadcastTarget>& targets)
{
    std::string text;
    for (const auto& t : targets) {
        if (!text.empty()) text += ", ";
        sockaddr_in a{};
        a.sin_addr = t.address;
        text += t.interfaceName + " " + FormatAddress(a);
    }
    return text;
}

Fd ConnectTcp(const sockaddr_in& to, Clock::time_point deadline, SocketHandle cancel)
{
    Fd fd = OpenSocket(SocketKind::Stream);
    if (!fd.Valid()) return {};
    SetNoDelay(fd.Get());
    const int started = StartConnect(fd.Get(), to);
    if (started == 0) return fd;
    if (!InProgress(started)) return {};
    const bool watchCancel = cancel != kNoSocket;
    for (;;) {
        pollfd p[2] = {{fd.Get(), POLLOUT, 0}, {cancel, POLLIN, 0}};
        int r = PollSockets(p, watchCancel ? 2 : 1, PollTimeout(deadline));
        if (r < 0 && Interrupted(LastSocketError())) continue;
        if (r <= 0 || (watchCancel && p[1].revents)) return {};
        // WSAPoll may report a refused connect as POLLERR or POLLHUP without
        // POLLOUT; the pending error says which either way.
        if (PendingError(fd.Get()) != 0) return {};
        return fd;
    }
}

Fd BindUdp(std::uint16_t port, bool shared)
{
    Fd fd = OpenSocket(SocketKind::Datagram);
    if (!fd.Valid()) return {};
    SetBroadcast(fd.Get());
    if (shared) ShareAddress(fd.Get());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (!BindSocket(fd.Get(), a)) return {};
    return fd;
}

std::uint16_t BindFirstFree(const PortRange& range, const std::function<bool(std::uint16_t)>& bindTo, bool& fellBack)
{
    fellBack = false;
    if (!range.Any()) {
        for (unsigned port = range.first; port <= range.last; ++port)
            if (bindTo(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
        fellBack = true;
    }
    bindTo(0);
    return 0;
}

std::uint16_t LocalPort(SocketHandle socket)
{
    sockaddr_in a{};
    if (!LocalAddress(socket, a)) return 0;
    return ntohs(a.sin_port);
}

}  // namespace zorvinka::tether

// POSIX socket helpers of the framework.
#include "tether/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

namespace zorvinka::tether {

int PollTimeout(std::optional<Clock::time_point> deadline)
{
    if (!deadline) return -1;
    // Rounded up, so 0.4 ms left gives 1 rather than 0, which would make poll() return at once and
    // the caller spin until the deadline. A deadline already past gives a negative count, clamped
    // to 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string FormatAddress(const sockaddr_in& addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return buf;
}

std::optional<in_addr> ParseIPv4(const std::string& text)
{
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
    // Checked before std::stoul, which would accept leading blanks or a sign and throw when there
    // are no digits. Five digits at most keep the value under 100000, so it cannot overflow; the
    // range check then rejects 0 and 65536 upwards.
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
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (auto* i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
                if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
                add(i->ifa_name, reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
            }
            ::freeifaddrs(list);
        }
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

Fd ConnectTcp(const sockaddr_in& to, Clock::time_point deadline, int cancelFd)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return {};
    int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    if (errno != EINPROGRESS) return {};
    for (;;) {
        pollfd p[2] = {{fd.Get(), POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int r = ::poll(p, cancelFd >= 0 ? 2 : 1, PollTimeout(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (cancelFd >= 0 && p[1].revents)) return {};
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return {};
        return fd;
    }
}

WakePipe::WakePipe()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create wake pipe");
    read_ = Fd(fds[0]);
    write_ = Fd(fds[1]);
}

void WakePipe::Wake()
{
    char c = 1;
    [[maybe_unused]] auto n = ::write(write_.Get(), &c, 1);
}

void WakePipe::Clear()
{
    char buf[64];
    while (::read(read_.Get(), buf, sizeof buf) > 0) {}
}

Fd BindUdp(std::uint16_t port, bool shared)
{
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return {};
    int one = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (shared) {
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    return fd;
}

std::uint16_t BindFirstFree(const PortRange& range, const std::function<bool(std::uint16_t)>& bindTo, bool& fellBack)
{
    fellBack = false;
    if (!range.Any()) {
        // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0, and a range
        // ending there would never finish.
        for (unsigned port = range.first; port <= range.last; ++port)
            if (bindTo(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
        fellBack = true;
    }
    // Port 0 lets the system choose, and LocalPort can then read the number from the socket.
    bindTo(0);
    return 0;
}

std::uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::string HostName()
{
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

}  // namespace zorvinka::tether

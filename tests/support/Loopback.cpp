#include "support/Loopback.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zorvinka::testsupport {

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

using namespace std::chrono_literals;

namespace {

// UDP sockets of this network namespace bound to port, or -1 when the
// kernel's table cannot be read (Windows has none: its port-0 binds do not
// hand out a port others share).
int SocketsOnPort(std::uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    if (!table) return -1;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    int count = 0;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;  // local: "0100007F:B972"
        if (fields >> slot >> local && local.ends_with(suffix)) ++count;
    }
    return count;
}

}  // namespace

DiscoveryPort::DiscoveryPort()
{
    // The kernel may hand two holders with address reuse the same free port;
    // the later one sees the earlier one in the table and tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tether::Fd fd = tether::BindUdp(0, true);
        const std::uint16_t port = fd.Valid() ? tether::LocalPort(fd.Get()) : 0;
        if (port == 0) continue;
        if (SocketsOnPort(port) > 1) continue;
        tether::SetReceiveBuffer(fd.Get(), 1024);  // it never reads; keep what piles up small
        fd_ = std::move(fd);
        port_ = port;
        return;
    }
    throw std::runtime_error("no discovery port of its own for this test");
}

tether::TetheringSettings LoopbackSettings(std::uint16_t discoveryPort,
                                           std::shared_ptr<tether::EventDispatcher> dispatcher)
{
    tether::TetheringSettings s;
    s.discoveryPort = discoveryPort;
    s.interfaces = TInterfaceScope::LoopbackOnly;
    // Tests run side by side; the product's fixed ranges have a test of their own.
    s.replyPorts = {};
    s.listenPorts = {};
    s.managerSearchWindow = 1000ms;
    s.queryRepeatInterval = 100ms;
    s.profileDiscoveryLimit = 15s;
    s.connectLimit = 10s;
    s.helloLimit = 15s;
    s.handshakeLimit = 15s;
    s.unpairLimit = 5s;
    s.keepAliveInterval = 200ms;
    s.deadAfterSilence = 20s;
    s.dispatcher = std::move(dispatcher);
    return s;
}

}  // namespace zorvinka::testsupport

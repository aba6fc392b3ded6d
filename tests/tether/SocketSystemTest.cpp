// The socket services where Linux and Windows differ, on loopback: the wake
// that threads poll, a refused connect, the shared
// discovery port, a listening port nobody else may take, a reader woken
// when its connection is closed, and what the interface list says of loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "support/Loopback.h"
#include "tether/internal/Channel.h"
#include "tether/internal/DiscoverySweep.h"
#include "tether/HostNetwork.h"
#include "tether/internal/Socket.h"

using namespace std::chrono_literals;
using namespace zorvinka::tether;

namespace {

bool Readable(SocketHandle socket, int waitMs = 0)
{
    pollfd p{socket, POLLIN, 0};
    return PollSockets(&p, 1, waitMs) == 1 && (p.revents & POLLIN);
}

// A listening socket on a loopback port of the system's choice.
Fd Listener()
{
    Fd s = OpenSocket(SocketKind::Stream, false);
    ClaimListeningAddress(s.Get());
    if (!BindSocket(s.Get(), zorvinka::testsupport::LoopbackAddress(0)) || !ListenOn(s.Get(), 8)) return {};
    return s;
}

TEST(SocketSystemTest, WakeStaysReadableUntilClearedHoweverOftenItWasWoken)
{
    WakePipe wake;
    EXPECT_FALSE(Readable(wake.ReadFd()));
    wake.Wake();
    wake.Wake();
    EXPECT_TRUE(Readable(wake.ReadFd(), 5000));
    EXPECT_TRUE(Readable(wake.ReadFd()));  // level, not edge: every poller sees it
    wake.Clear();
    EXPECT_FALSE(Readable(wake.ReadFd()));
    wake.Wake();
    EXPECT_TRUE(Readable(wake.ReadFd(), 5000));
}

// WSAPoll may report a refused connect without POLLOUT; it must still end
// the connect at once, not at its deadline.
TEST(SocketSystemTest, ARefusedConnectEndsBeforeItsDeadline)
{
    std::uint16_t closedPort = 0;
    {
        Fd l = Listener();
        ASSERT_TRUE(l.Valid());
        closedPort = LocalPort(l.Get());
    }
    const auto start = Clock::now();
    EXPECT_FALSE(ConnectTcp(zorvinka::testsupport::LoopbackAddress(closedPort), Clock::now() + 20s).Valid());
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(SocketSystemTest, EverySocketOnTheSharedDiscoveryPortHearsABroadcast)
{
    Fd first = BindUdp(0, true);
    ASSERT_TRUE(first.Valid());
    const auto port = LocalPort(first.Get());
    Fd second = BindUdp(port, true);
    ASSERT_TRUE(second.Valid()) << "a second manager could not bind the discovery port";

    Fd sender = BindUdp(0, false);
    sockaddr_in to = zorvinka::testsupport::LoopbackAddress(port);
    to.sin_addr.s_addr = htonl(0x7FFFFFFF);  // 127.255.255.255
    const char text[] = "search";
    ASSERT_EQ(SendDatagram(sender.Get(), text, sizeof text, to), static_cast<long long>(sizeof text));
    for (const Fd* s : {&first, &second}) {
        ASSERT_TRUE(Readable(s->Get(), 5000));
        char buf[32];
        sockaddr_in from{};
        EXPECT_EQ(ReceiveDatagram(s->Get(), buf, sizeof buf, from), static_cast<long long>(sizeof text));
        EXPECT_EQ(ntohs(from.sin_port), LocalPort(sender.Get()));
    }
}

TEST(SocketSystemTest, AListeningPortIsNotSharedWithASocketThatAsksToShare)
{
    Fd l = Listener();
    ASSERT_TRUE(l.Valid());
    Fd thief = OpenSocket(SocketKind::Stream, false);
    ShareAddress(thief.Get());
    EXPECT_FALSE(BindSocket(thief.Get(), zorvinka::testsupport::LoopbackAddress(LocalPort(l.Get()))));
}

TEST(SocketSystemTest, ClosingAConnectionWakesItsWaitingReader)
{
    Fd l = Listener();
    ASSERT_TRUE(l.Valid());
    Fd c = ConnectTcp(zorvinka::testsupport::LoopbackAddress(LocalPort(l.Get())), Clock::now() + 10s);
    ASSERT_TRUE(c.Valid());
    ASSERT_TRUE(Readable(l.Get(), 5000));
    Fd accepted = AcceptConnection(l.Get(), nullptr);
    ASSERT_TRUE(accepted.Valid());

    Channel ch(std::move(c), 60s);
    auto reader = std::async(std::launch::async, [&] {
        try {
            ch.ReceivePlain(Clock::now() + 30s);
        } catch (const ChannelError& e) {
            return std::string(e.what());
        }
        return std::string("a frame");
    });
    std::this_thread::sleep_for(100ms);  // most likely waiting by now; either way it must end
    const auto closed = Clock::now();
    ch.Close();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_LT(Clock::now() - closed, 5s);
    EXPECT_EQ(reader.get(), "connection closed");
}

TEST(SocketSystemTest, LoopbackIsAlwaysASearchTargetAndNoAddressTwice)
{
    const auto loopbackOnly = BroadcastTargets(TInterfaceScope::LoopbackOnly);
    ASSERT_EQ(loopbackOnly.size(), 1u);
    EXPECT_EQ(DescribeTargets(loopbackOnly), "lo 127.255.255.255");
    const auto all = BroadcastTargets(TInterfaceScope::AllInterfaces);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(DescribeTargets({all.back()}), "lo 127.255.255.255");
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i].address.s_addr, all[j].address.s_addr);
    EXPECT_FALSE(HostName().empty());
}

// The sweep trusts the system's word on what a link is: loopback must come
// out as loopback on both systems, or it would be swept.
TEST(SocketSystemTest, LoopbackIsListedAsLoopbackAndNeverSwept)
{
    const auto all = UpInterfaceAddresses();
    const auto lo = std::find_if(all.begin(), all.end(), [](const auto& i) { return IsLoopback(i.address); });
    ASSERT_NE(lo, all.end()) << "no loopback address among " << all.size();
    for (const auto& i : all) {
        EXPECT_LE(i.prefixLength, 32u) << i.interfaceName;
        if (IsLoopback(i.address)) {
            EXPECT_EQ(i.kind, InterfaceKind::Loopback) << i.interfaceName;
        }
    }
    for (const auto& s : PlanSweep(all)) EXPECT_FALSE(IsLoopback(s.address)) << s.interfaceName;
    const auto addresses = HostAddresses();
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.back().rfind("127.", 0), 0u) << "loopback comes last";
}

}  // namespace

// Whom a search reaches on loopback, where a socket bound to an address of
// its own plays a neighbour that hears unicast only: a manager there is found
// by the sweep alone, a host without one gets a single datagram, and a search
// that the broadcast answered, or one on loopback alone, sends it nothing.
// Linux only: Windows hands broadcasts to such a socket as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tether/internal/DiscoverySweep.h"
#include "SweepSupport.h"

using namespace std::chrono_literals;
using namespace zorvinka::tether;
using namespace zorvinka::tethertest;
using zorvinka::testsupport::DiscoveryPort;

namespace {

// A host of the neighbourhood that no broadcast reaches: a socket bound to
// its own loopback address on the discovery port, so that only unicast to
// that address arrives. It counts queries and, when it runs a manager,
// answers them.
class Neighbour {
public:
    Neighbour(const char* address, std::uint16_t port, bool runsManager) : runsManager_(runsManager)
    {
        socket_ = OpenSocket(SocketKind::Datagram);
        ShareAddress(socket_.Get());
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr = Ip(address);
        at.sin_port = htons(port);
        bound_ = BindSocket(socket_.Get(), at);
        reader_ = std::thread([this] { Read(); });
    }
    ~Neighbour()
    {
        stop_ = true;
        reader_.join();
    }

    bool Bound() const { return bound_; }
    int Queries() const { return queries_; }
    static constexpr const char* kId = "{0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F9}";

private:
    void Read()
    {
        std::uint8_t buf[kMaxDatagram];
        while (!stop_) {
            pollfd p{socket_.Get(), POLLIN, 0};
            if (PollSockets(&p, 1, 20) != 1) continue;
            sockaddr_in from{};
            const auto n = ReceiveDatagram(socket_.Get(), buf, sizeof buf, from);
            if (n <= 0) continue;
            const auto d = ParseDatagram({buf, static_cast<std::size_t>(n)});
            const auto* q = d ? std::get_if<DiscoveryQuery>(&*d) : nullptr;
            if (!q) continue;
            ++queries_;
            if (!runsManager_) continue;
            const auto bytes =
                EncodeDatagram(DiscoveryAnnounce{kId, "RuvuRarodarerIredide", "tablet", 40200, q->searchId});
            from.sin_port = htons(q->replyPort);
            SendDatagram(socket_.Get(), bytes.data(), bytes.size(), from);
        }
    }

    const bool runsManager_;
    Fd socket_;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread reader_;
};

struct NeighbourhoodCase {
    const char* name;
    TInterfaceScope scope;
    bool partnerHearsBroadcast;  // a manager on the discovery port's wildcard address
    bool neighbourRunsManager;   // the host only unicast reaches
    std::vector<std::string> found;
    int queriesAtNeighbour;
};

void PrintTo(const NeighbourhoodCase& c, std::ostream* os) { *os << c.name; }

class SweepNeighbourhoodTest : public testing::TestWithParam<NeighbourhoodCase> {};

TEST_P(SweepNeighbourhoodTest, OnlyASearchNobodyAnsweredAsksItsNeighboursOnce)
{
    if (!InPrivateNamespace()) GTEST_SKIP() << "broadcasts on every interface: only inside the test namespace";
    const auto& c = GetParam();
    DiscoveryPort port;
    const auto settings = SweepSettings(port.Port(), c.scope);
    // Our own address is 127.0.0.1 on a /24 that plays a Wi-Fi.
    Searcher searcher(settings, kSearcherId, {Iface("wifi", "127.0.0.1", 24)});
    std::unique_ptr<Searcher> partner;
    if (c.partnerHearsBroadcast) {
        partner = std::make_unique<Searcher>(settings, kPartnerId, std::vector<InterfaceAddress>{});
        ASSERT_TRUE(partner->service->Start());
    }
    Neighbour neighbour("127.0.0.77", port.Port(), c.neighbourRunsManager);
    ASSERT_TRUE(neighbour.Bound());
    ASSERT_TRUE(searcher.service->Start());

    searcher.service->Search(std::nullopt);
    ASSERT_TRUE(searcher.finished.WaitFor(1));
    const auto managers = searcher.finished.Items()[0];
    std::vector<std::string> found;
    for (const auto& m : managers) found.push_back(m.ManagerIdentifier);
    EXPECT_EQ(found, c.found);
    if (c.found == std::vector<std::string>{Neighbour::kId}) {
        EXPECT_EQ(managers[0].ConnectionString, "127.0.0.77:40200");
    }
    // The queries on their way arrive however slow the run; then none more.
    EXPECT_TRUE(zorvinka::testsupport::Eventually([&] { return neighbour.Queries() >= c.queriesAtNeighbour; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(neighbour.Queries(), c.queriesAtNeighbour);
    const bool swept = c.queriesAtNeighbour > 0;
    EXPECT_EQ(searcher.service->SweepDatagramsSent(), swept ? 253u : 0u);
    EXPECT_EQ(searcher.Said("it asks 253 addresses by unicast"), swept);
    EXPECT_FALSE(searcher.Said("ended before its unicast sweep"));
}

INSTANTIATE_TEST_SUITE_P(
    Searches, SweepNeighbourhoodTest,
    testing::Values(
        NeighbourhoodCase{"a_manager_no_broadcast_reaches_is_found",
                          TInterfaceScope::AllInterfaces,
                          false,
                          true,
                          {Neighbour::kId},
                          1},
        NeighbourhoodCase{
            "a_host_without_a_manager_gets_one_datagram", TInterfaceScope::AllInterfaces, false, false, {}, 1},
        NeighbourhoodCase{
            "answered_by_broadcast_no_unicast", TInterfaceScope::AllInterfaces, true, true, {kPartnerId}, 0},
        NeighbourhoodCase{"loopback_scope_never_sweeps", TInterfaceScope::LoopbackOnly, false, true, {}, 0}),
    [](const testing::TestParamInfo<NeighbourhoodCase>& info) { return info.param.name; });

}  // namespace

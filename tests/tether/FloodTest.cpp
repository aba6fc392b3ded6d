// Floods from a hostile host on the network: idle connections that try to
// hold every place of the listener may not keep a real partner out, nor may
// work beyond a task group's limit cost threads. (Datagram floods:
// DatagramFloodTest.cpp.)
#include <atomic>
#include <thread>

#include "RawPeerSupport.h"
#include "tether/internal/TaskGroup.h"
#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

TEST(TaskGroupTest, RefusesWorkAtItsLimitAndTakesItAgainOnceAThreadIsFree)
{
    TaskGroup group(2, LinkLog{});
    Gate release;
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(group.Spawn(
            [&] {
                ++started;
                release.Wait();
            },
            "a test task"));
    }
    EXPECT_FALSE(group.Spawn([] {}, "one task too many"));
    release.Open();
    EXPECT_TRUE(Eventually([&] { return group.Running() == 0; }));
    EXPECT_TRUE(group.Spawn([] {}, "a task after the others"));
    EXPECT_EQ(started, 2);
}

// A host that opens idle connections from many addresses and opens a new
// one whenever one of them is closed, so that it always holds every place
// it can get.
class IdleConnectionFlood {
public:
    IdleConnectionFlood(std::uint16_t port, std::size_t connections, int addresses)
    {
        for (std::size_t i = 0; i < connections; ++i) {
            auto source = "127.0.1." + std::to_string(1 + i % static_cast<std::size_t>(addresses));
            held_.push_back({source, ConnectFrom(source.c_str(), port)});
        }
        thread_ = std::thread([this, port] {
            while (!stop_) {
                for (auto& h : held_) {
                    if (h.fd.Valid()) continue;
                    h.fd = ConnectFrom(h.source.c_str(), port);
                    ++reopened_;
                }
                std::vector<pollfd> fds;
                for (auto& h : held_) fds.push_back({h.fd.Get(), POLLIN, 0});
                if (PollSockets(fds.data(), fds.size(), 20) <= 0) continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (!fds[i].revents) continue;
                    char scratch[512];
                    // Ready, so the read does not wait.
                    if (ReceiveSome(held_[i].fd.Get(), scratch, sizeof scratch) > 0) continue;
                    held_[i].fd.Reset();  // closed on us: open another one at once
                }
            }
        });
    }
    ~IdleConnectionFlood()
    {
        stop_ = true;
        thread_.join();
    }
    int Reopened() const { return reopened_; }

private:
    struct Held {
        std::string source;
        Fd fd;
    };
    std::vector<Held> held_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

class IdleConnectionFloodTest : public ::testing::TestWithParam<int> {};

TEST_P(IdleConnectionFloodTest, ARealPartnerPairsAndSendsWhileEveryPlaceIsHeld)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1", "A"), b(port.Port(), "T", "1", "B");
    const auto limit = TetheringSettings{}.maxIncomingConnections;
    IdleConnectionFlood flood(b.manager->ListeningPort(), limit, GetParam());

    auto bProfile = PairAndLearn(a, b);
    ASSERT_EQ(bProfile.ManagerIdentifier, b.Id());
    ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(bProfile); }));
    TMemoryStream content;
    auto bytes = RandomBytes(8 << 20);
    content.WriteBuffer(bytes.data(), bytes.size());
    EXPECT_TRUE(a.OnGui([&] { return a.profile->SendStream(bProfile, "project", content); }));
    ASSERT_TRUE(b.received.WaitFor(1));
    EXPECT_EQ(b.received.Items()[0].bytes, bytes);
    // The flood was real: its connections were pushed out and came back.
    EXPECT_GT(flood.Reopened(), 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, IdleConnectionFloodTest, ::testing::Values(8, 40),
                         [](const auto& info) { return std::to_string(info.param) + "Addresses"; });

}  // namespace

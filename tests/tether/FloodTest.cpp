// Floods from a hostile host on the network: datagrams of every kind while
// the GUI thread is busy, and idle connections that try to hold every place
// of the listener. Neither may cost threads or keep a real partner out.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tether/DiscoveryDatagram.h"
#include "RawPeerSupport.h"
#include "tether/TaskGroup.h"
#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

std::size_t ThreadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Waits until every socket bound to port has read what reached it, except
// the one that holds the port for the test and never reads.
bool Drained(std::uint16_t port, SocketHandle holder)
{
    struct stat st {};
    ::fstat(static_cast<int>(holder), &st);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    return Eventually([&] {
        std::ifstream table("/proc/net/udp");
        std::string line;
        std::getline(table, line);  // header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (!local.ends_with(wanted) || inode == std::to_string(st.st_ino)) continue;
            if (queues.substr(queues.find(':') + 1) != "00000000") return false;
        }
        return true;
    });
}

std::string RandomId()
{
    auto b = RandomBytes(16);
    std::string id = "{";
    for (auto x : b) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", x);
        id += hex;
    }
    return id + "}";
}

TEST(DatagramFloodTest, ForgedNoticesAndJunkCostNoThreadWhileTheGuiThreadIsBusy)
{
    if (!std::ifstream("/proc/net/udp"))
        GTEST_SKIP() << "counts the threads and reads the sockets' queues in /proc, which Windows has not";
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    PairAndLearn(a, b);

    // Answers to the flood's queries come back here, not to a stranger's port.
    Fd answers = BindUdp(0, false);
    const auto answerPort = LocalPort(answers.Get());

    Gate busy;
    a.gui->Post([&] { busy.Wait(); });  // storing a large file, say
    const auto before = ThreadCount();
    std::size_t most = before;

    DatagramSender flood(port.Port());
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 100; ++i) {
            ShutdownNotice notice;
            notice.managerId = i % 2 ? b.Id() : RandomId();  // a paired manager's name, or anyone's
            auto nonce = RandomBytes(notice.nonce.size());
            std::copy(nonce.begin(), nonce.end(), notice.nonce.begin());
            notice.tags.push_back({a.Id(), {}});
            flood.Send(EncodeDatagram(notice));
            if (i % 10 == 0) flood.Send(EncodeDatagram(DiscoveryQuery{RandomId(), 7, answerPort}));
            if (i % 10 == 1) flood.Send(EncodeDatagram(DiscoveryAnnounce{RandomId(), "T", "x", 1, 7}));
            if (i % 10 == 2) flood.Send(RandomBytes(64));
        }
        // Each round is read before the next, so none of it is lost to a full buffer.
        ASSERT_TRUE(Drained(port.Port(), port.Descriptor()));
        most = std::max(most, ThreadCount());
    }
    EXPECT_LE(most, before + 1) << "threads went from " << before << " to " << most;
    busy.Open();
    a.OnGui([] {});
    EXPECT_EQ(a.shutdowns.Size(), 0u);
    EXPECT_EQ(a.manager->PairedManagers().Count(), 1);

    // A real partner pairs and sends as usual afterwards.
    Partner c(port.Port(), "T", "1", "C");
    auto aProfile = PairAndLearn(c, a);
    ASSERT_TRUE(c.OnGui([&] { return c.profile->Connect(aProfile); }));
    TMemoryStream content;
    auto bytes = RandomBytes(1 << 20);
    content.WriteBuffer(bytes.data(), bytes.size());
    EXPECT_TRUE(c.OnGui([&] { return c.profile->SendStream(aProfile, "after", content); }));
    ASSERT_TRUE(a.received.WaitFor(1));
    EXPECT_EQ(a.received.Items()[0].bytes, bytes);
}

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

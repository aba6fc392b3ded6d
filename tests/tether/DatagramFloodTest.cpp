// A flood of datagrams of every kind from a hostile host while the GUI
// thread is busy: it may cost no thread, and a real partner still pairs and
// sends afterwards. Reads the kernel's thread and socket tables in /proc.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tether/internal/DiscoveryDatagram.h"
#include "RawPeerSupport.h"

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
bool Drained(std::uint16_t port, int holder)
{
    struct stat st {};
    ::fstat(holder, &st);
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

}  // namespace

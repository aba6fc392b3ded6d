// Connections and resources between profiles of managers in one process.
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "TetherTestSupport.h"

using namespace tethertest;

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    randombytes_buf(v.data(), v.size());
    return v;
}

// A gate a handler can wait at, opened by the test.
class Gate {
public:
    void Open()
    {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// a and b paired, a's profile connected to b's.
struct Link {
    DiscoveryPort port;
    Node a{port.Port(), "T", "1", "A"};
    Node b{port.Port(), "T", "1", "B"};
    TTetheringProfileInfo bProfile;

    Link()
    {
        bProfile = PairAndLearn(a, b);
        EXPECT_TRUE(a.OnGui([&] { return a.profile->Connect(bProfile); }));
    }
    bool SendText(const std::string& hint, const std::string& text)
    {
        return a.OnGui([&] { return a.profile->SendString(bProfile, hint, text); });
    }
};

TEST(TransferTest, ResourcesArriveInOrderWithTheirKindsAndValues)
{
    Link link;
    auto& a = link.a;
    auto content = RandomBytes(700 * 1024 + 3);  // several records
    TMemoryStream stream(content);
    a.OnGui([&] {
        EXPECT_TRUE(a.profile->SendString(link.bProfile, "@PROJECT", "@START"));
        EXPECT_TRUE(a.profile->SendString(link.bProfile, "@TEXT", " - Les.jaro ěščř"));
        EXPECT_TRUE(a.profile->SendInteger(link.bProfile, "count", -42));
        EXPECT_TRUE(a.profile->SendBoolean(link.bProfile, "flag", true));
        EXPECT_TRUE(a.profile->SendString(link.bProfile, "", ""));
        EXPECT_TRUE(a.profile->SendStream(link.bProfile, "Les.jaro", stream));
    });
    ASSERT_TRUE(link.b.received.WaitFor(6));
    auto r = link.b.received.Items();
    EXPECT_EQ(r[0].hint, "@PROJECT");
    EXPECT_EQ(r[0].type, TRemoteResourceType::Data);
    EXPECT_EQ(r[0].text, "@START");
    EXPECT_EQ(r[1].text, " - Les.jaro ěščř");
    EXPECT_EQ(r[2].dataType, TResourceDataType::Integer);
    EXPECT_EQ(r[2].integer, -42);
    EXPECT_EQ(r[2].text, "");  // a number has no text
    EXPECT_EQ(r[3].dataType, TResourceDataType::Boolean);
    EXPECT_TRUE(r[3].boolean);
    EXPECT_EQ(r[3].text, "");
    EXPECT_EQ(r[4].hint, "");
    EXPECT_EQ(r[4].text, "");
    EXPECT_EQ(r[5].hint, "Les.jaro");
    EXPECT_EQ(r[5].type, TRemoteResourceType::Stream);
    EXPECT_EQ(r[5].bytes, content);
}

TEST(TransferTest, StreamIsSentWholeAndItsPositionRestored)
{
    Link link;
    auto content = RandomBytes(300 * 1024);
    TMemoryStream memory(content);
    memory.SetPosition(1000);

    auto path = std::filesystem::temp_directory_path() / ("tether-send-" + link.a.Id().substr(1, 8));
    {
        TFileStream f(path.string(), TFileMode::Create);
        f.WriteBuffer(content.data(), content.size());
    }
    TFileStream file(path.string(), TFileMode::OpenRead);
    file.SetPosition(file.Size());
    TMemoryStream empty;

    link.a.OnGui([&] {
        EXPECT_TRUE(link.a.profile->SendStream(link.bProfile, "m", memory));
        EXPECT_TRUE(link.a.profile->SendStream(link.bProfile, "f", file));
        EXPECT_TRUE(link.a.profile->SendStream(link.bProfile, "e", empty));
    });
    EXPECT_EQ(memory.Position(), 1000);
    EXPECT_EQ(file.Position(), static_cast<std::int64_t>(content.size()));
    ASSERT_TRUE(link.b.received.WaitFor(3));
    auto r = link.b.received.Items();
    EXPECT_EQ(r[0].bytes, content);
    EXPECT_EQ(r[1].bytes, content);
    EXPECT_TRUE(r[2].bytes.empty());
    std::filesystem::remove(path);
}

TEST(TransferTest, EmptyStreamMayArriveAsNoStream)
{
    Link link;
    std::atomic<bool> sawNull{false};
    link.b.onResource = [&](const TRemoteResource& r) { sawNull = r.Value().AsStream() == nullptr; };
    TMemoryStream empty;
    EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->SendStream(link.bProfile, "e", empty); }));
    ASSERT_TRUE(link.b.received.WaitFor(1));
    EXPECT_TRUE(sawNull);
}

TEST(TransferTest, AckComesBeforeTheHandlerAndTheNextResourceWaitsForIt)
{
    Link link;
    Gate gate;
    std::atomic<int> handled{0};
    link.b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "first") gate.Wait();
        ++handled;
    };
    // Acknowledged although b's handler is still busy with it.
    EXPECT_TRUE(link.SendText("first", "1"));
    EXPECT_EQ(handled, 0);

    auto second = std::async(std::launch::async, [&] { return link.SendText("second", "2"); });
    // b's reader does not take the second resource before the first handler returned.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    gate.Open();
    EXPECT_TRUE(second.get());
    ASSERT_TRUE(link.b.received.WaitFor(2));
    EXPECT_EQ(link.b.received.Items()[0].hint, "first");
    EXPECT_EQ(link.b.received.Items()[1].hint, "second");
}

TEST(TransferTest, SendsFailWithTheFrameworksErrors)
{
    DiscoveryPort port;
    Node a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    auto profile = PairAndLearn(a, b);
    TMemoryStream s;
    try {
        a.profile->SendString(profile, "d", "x");
        ADD_FAILURE() << "sent without a connection";
    } catch (const ETetheringError& e) {
        EXPECT_EQ(std::string(e.what()), "Profile " + profile.ProfileIdentifier + " is not connected");
    }
    try {
        a.profile->SendStream(profile, "d", s);
        ADD_FAILURE() << "sent without a connection";
    } catch (const ETetheringError& e) {
        EXPECT_EQ(std::string(e.what()), "Profile " + profile.ProfileIdentifier + " is not connected");
    }
    auto unknown = profile;
    unknown.ProfileIdentifier = "{00000000-0000-0000-0000-000000000000}";
    try {
        a.profile->SendStream(unknown, "d", s);
        ADD_FAILURE() << "sent to an unknown profile";
    } catch (const ETetheringError& e) {
        EXPECT_EQ(std::string(e.what()), "Can't find profile " + unknown.ProfileIdentifier);
    }
    // b has no such profile: the connection is refused.
    EXPECT_FALSE(a.OnGui([&] { return a.profile->Connect(unknown); }));
}

TEST(TransferTest, ConnectAgainDropsTheOldConnectionAndMakesANewOne)
{
    Link link;
    Recorder<std::string> connected;
    link.b.profile->SetOnRemoteProfileConnected(
        [&](TObject*, const TTetheringProfileInfo& p) { connected.Add(p.ProfileText); });
    EXPECT_TRUE(link.SendText("one", "1"));
    EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->Connect(link.bProfile); }));
    ASSERT_TRUE(connected.WaitFor(1));
    EXPECT_EQ(connected.Items()[0], "A");
    EXPECT_TRUE(link.SendText("two", "2"));
    ASSERT_TRUE(link.b.received.WaitFor(2));
    EXPECT_EQ(link.b.received.Items()[1].hint, "two");
}

TEST(TransferTest, HandlerErrorOnAStreamStopsServingThatConnection)
{
    Link link;
    link.b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "bad") throw std::runtime_error("cannot create file");
    };
    EXPECT_TRUE(link.SendText("bad", "a text error is only dropped"));
    EXPECT_TRUE(link.SendText("next", "still served"));
    TMemoryStream s(RandomBytes(10));
    // The partner has its acknowledgement and is not told.
    EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->SendStream(link.bProfile, "bad", s); }));
    bool later = true;
    try {
        later = link.SendText("after", "x");
    } catch (const ETetheringError&) {
        later = false;
    }
    EXPECT_FALSE(later);
    // Handlers that raised recorded nothing; only "next" got through.
    ASSERT_TRUE(link.b.received.WaitFor(1));
    EXPECT_EQ(link.b.received.Items()[0].hint, "next");
}

}  // namespace

namespace {

// A partner whose GUI thread is busy far longer than the silence limit is
// still alive: its framework keeps pinging while the handler runs.
TEST(LivenessTest, BusyPartnerIsNotDeclaredDead)
{
    auto shortSilence = [](TetheringSettings& s) {
        s.DeadAfterSilence = 1s;
        s.KeepAliveInterval = 100ms;
    };
    DiscoveryPort port;
    Node a(port.Port(), "T", "1", "A", shortSilence), b(port.Port(), "T", "1", "B", shortSilence);
    auto bProfile = PairAndLearn(a, b);
    ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(bProfile); }));
    Gate gate;
    b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "busy") gate.Wait();
    };
    EXPECT_TRUE(a.OnGui([&] { return a.profile->SendString(bProfile, "busy", "1"); }));
    auto second = std::async(std::launch::async,
                             [&] { return a.OnGui([&] { return a.profile->SendString(bProfile, "after", "2"); }); });
    // The busy spell itself is the scenario: three silence limits long.
    std::this_thread::sleep_for(3s);
    gate.Open();
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(second.get());
    ASSERT_TRUE(b.received.WaitFor(2));
}

}  // namespace

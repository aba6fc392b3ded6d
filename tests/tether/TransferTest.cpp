// Connections and resources between profiles of managers in one process.
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/Files.h"
#include "common/OwnedFd.h"
#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

// a and b paired, a's profile connected to b's.
struct Link {
    DiscoveryPort port;
    Partner a;
    Partner b;
    TTetheringProfileInfo bProfile;

    explicit Link(std::function<void(TetheringSettings&)> tweak = {})
        : a(port.Port(), "T", "1", "A", tweak), b(port.Port(), "T", "1", "B", tweak)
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

// Acknowledged as soon as it arrived whole, before b's handler ran; the
// next one too, while the handler is still busy; handled in order.
TEST(TransferTest, AckComesBeforeTheHandlerAndHandlersRunInOrder)
{
    Link link;
    Gate gate;
    std::atomic<int> handled{0};
    link.b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "first") gate.Wait();
        ++handled;
    };
    EXPECT_TRUE(link.SendText("first", "1"));
    EXPECT_TRUE(link.SendText("second", "2"));
    EXPECT_EQ(handled, 0);
    gate.Open();
    ASSERT_TRUE(link.b.received.WaitFor(2));
    EXPECT_EQ(link.b.received.Items()[0].hint, "first");
    EXPECT_EQ(link.b.received.Items()[1].hint, "second");
    EXPECT_TRUE(Eventually([&] { return handled == 2; }));
}

// Acknowledged but unhandled resources are bounded: at the limit the reader
// takes nothing more until the handler catches up.
TEST(TransferTest, UnhandledResourcesAreBounded)
{
    Link link([](TetheringSettings& s) { s.receiveQueueLimit = 2; });
    Gate gate;
    link.b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "r0") gate.Wait();
    };
    EXPECT_TRUE(link.SendText("r0", "being handled"));
    EXPECT_TRUE(link.SendText("r1", "waiting"));
    auto third = std::async(std::launch::async, [&] { return link.SendText("r2", "over the limit"); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
    gate.Open();
    EXPECT_TRUE(third.get());
    ASSERT_TRUE(link.b.received.WaitFor(3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link.b.received.Items()[i].hint, "r" + std::to_string(i));
}

// A fresh folder for spool files, removed with everything in it.
struct SpoolFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tether-spool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    SpoolFolder() { std::filesystem::create_directories(path); }
    ~SpoolFolder() { std::filesystem::remove_all(path); }
    bool Empty() const { return std::filesystem::is_empty(path); }
    // Windows has no unnamed files: the spool's stand-in is a file deleted
    // when closed, listed in the folder until then.
    bool UnnamedFilesShowWhileOpen() const
    {
        const zorvinka::common::OwnedFd folder(
            zorvinka::common::OpenAt(zorvinka::common::kCurrentFolder, path.string(),
                                     zorvinka::common::kOpenRead | zorvinka::common::kOpenFolder));
        const zorvinka::common::OwnedFd file(zorvinka::common::CreateUnnamedAt(folder.Get(), 0600));
        return file.Valid() && !Empty();
    }
    static inline int counter = 0;
};

// Streams over the threshold, or over the memory left for resources not yet
// handled, arrive through unnamed files: whole, from the first byte, and
// without a trace in the spool folder.
TEST(TransferTest, LargeStreamsArriveThroughUnnamedFiles)
{
    SpoolFolder spool;
    Link link([&](TetheringSettings& s) {
        s.spoolThreshold = 256 << 10;
        s.receiveQueueMemory = 512 << 10;
        s.spoolFolder = spool.path.string();
    });
    struct Row {
        const char* hint;
        std::size_t size;
        bool inMemory;
    };
    const Row rows[] = {
        {"held", 100 << 10, true},  // its handler waits at the gate
        {"over threshold", (1 << 20) + 3, false},
        {"fits beside it", 200 << 10, true},
        {"no memory left", 250 << 10, false},  // 100 + 200 + 250 KiB > 512 KiB
    };
    Gate gate;
    std::mutex m;
    std::map<std::string, bool> inMemory;
    link.b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "held") gate.Wait();
        std::lock_guard lock(m);
        inMemory[r.Hint()] = dynamic_cast<TMemoryStream*>(r.Value().AsStream()) != nullptr;
    };
    std::vector<std::vector<std::uint8_t>> sent;
    for (const auto& row : rows) {
        TMemoryStream s(RandomBytes(row.size));
        sent.push_back(s.Bytes());
        EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->SendStream(link.bProfile, row.hint, s); })) << row.hint;
    }
    if (!spool.UnnamedFilesShowWhileOpen()) {
        EXPECT_TRUE(spool.Empty());
    }
    gate.Open();
    ASSERT_TRUE(link.b.received.WaitFor(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(link.b.received.Items()[i].hint, rows[i].hint);
        EXPECT_EQ(link.b.received.Items()[i].bytes, sent[i]) << rows[i].hint;
        std::lock_guard lock(m);
        EXPECT_EQ(inMemory[rows[i].hint], rows[i].inMemory) << rows[i].hint;
    }
    EXPECT_TRUE(spool.Empty());
}

// A stream that cannot be spooled is refused: no acknowledgement, nothing
// delivered, and the connection ends; a new one works.
TEST(TransferTest, StreamThatCannotBeSpooledIsRefused)
{
    SpoolFolder spool;
    Link link([&](TetheringSettings& s) {
        s.spoolThreshold = 64 << 10;
        s.spoolFolder = (spool.path / "missing").string();
    });
    TMemoryStream big(RandomBytes(1 << 20)), small(RandomBytes(1000));
    EXPECT_FALSE(link.a.OnGui([&] { return link.a.profile->SendStream(link.bProfile, "big", big); }));
    EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->Connect(link.bProfile); }));
    EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->SendStream(link.bProfile, "small", small); }));
    ASSERT_TRUE(link.b.received.WaitFor(1));
    EXPECT_EQ(link.b.received.Items()[0].hint, "small");
}

// A text over the data-value limit ends the connection unacknowledged;
// one at the limit arrives.
TEST(TransferTest, TextsAreBoundedByTheDataValueLimit)
{
    Link link([](TetheringSettings& s) { s.maxDataValueSize = 1000; });
    EXPECT_TRUE(link.SendText("at the limit", std::string(1000, 'x')));
    EXPECT_FALSE(link.SendText("over the limit", std::string(1001, 'x')));
    ASSERT_TRUE(link.b.received.WaitFor(1));
    EXPECT_EQ(link.b.received.Items()[0].hint, "at the limit");
}

TEST(TransferTest, SendsFailWithTheFrameworksErrors)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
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

// The sender's progress: each piece announced before it goes, the total at
// the end; a stop leaves the partner nothing, and a new connection serves.
TEST(TransferTest, StreamProgressCountsUpAndAStopLeavesThePartnerNothing)
{
    Link link;
    auto& a = link.a;
    auto content = RandomBytes(3 * 1024 * 1024 + 5);
    TMemoryStream stream(content);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    EXPECT_TRUE(a.OnGui([&] {
        return a.profile->SendStream(link.bProfile, "whole", stream,
                                     [&](std::uint64_t sent, std::uint64_t piece, std::uint64_t total) {
                                         EXPECT_EQ(total, content.size());
                                         seen.emplace_back(sent, piece);
                                         return true;
                                     });
    }));
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, seen[i - 1].first + seen[i - 1].second);
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t(content.size()), std::uint64_t(0)));

    bool stopped = false;
    EXPECT_FALSE(a.OnGui([&] {
        return a.profile->SendStream(link.bProfile, "stopped", stream,
                                     [&](std::uint64_t sent, std::uint64_t, std::uint64_t) {
                                         stopped = sent > 0;
                                         return !stopped;
                                     });
    }));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(a.OnGui([&] { return a.profile->Connect(link.bProfile); }));
    EXPECT_TRUE(link.SendText("@TEXT", "after"));
    ASSERT_TRUE(link.b.received.WaitFor(2));
    auto r = link.b.received.Items();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].hint, "whole");
    EXPECT_EQ(r[0].bytes, content);
    EXPECT_EQ(r[1].text, "after");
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
    Gate gate;
    link.b.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() == "bad") {
            gate.Wait();
            throw std::runtime_error("cannot create file");
        }
        if (r.Hint() == "bad text") throw std::runtime_error("a text error is only dropped");
    };
    EXPECT_TRUE(link.SendText("bad text", "x"));
    EXPECT_TRUE(link.SendText("next", "still served"));
    TMemoryStream s(RandomBytes(10));
    // The partner has its acknowledgement and is not told.
    EXPECT_TRUE(link.a.OnGui([&] { return link.a.profile->SendStream(link.bProfile, "bad", s); }));
    // Acknowledged while the failing handler runs: still delivered.
    EXPECT_TRUE(link.SendText("queued", "y"));
    gate.Open();
    ASSERT_TRUE(link.b.received.WaitFor(2));
    bool later = true;
    try {
        later = link.SendText("after", "z");
    } catch (const ETetheringError&) {
        later = false;
    }
    EXPECT_FALSE(later);
    // Handlers that raised recorded nothing.
    ASSERT_EQ(link.b.received.Items().size(), 2u);
    EXPECT_EQ(link.b.received.Items()[0].hint, "next");
    EXPECT_EQ(link.b.received.Items()[1].hint, "queued");
}

}  // namespace

namespace {

// A partner whose GUI thread is busy far longer than the silence limit is
// still alive: its framework keeps pinging while the handler runs.
TEST(LivenessTest, BusyPartnerIsNotDeclaredDead)
{
    auto shortSilence = [](TetheringSettings& s) {
        s.deadAfterSilence = 1s;
        s.keepAliveInterval = 100ms;
    };
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1", "A", shortSilence), b(port.Port(), "T", "1", "B", shortSilence);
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

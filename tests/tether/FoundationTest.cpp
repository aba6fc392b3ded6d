// Lists, streams and the event hand-over, without any network.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "tether/EventDispatcher.h"
#include "tether/internal/EventHandOver.h"
#include "tether/Stream.h"
#include "tether/TetheringTypes.h"

using namespace std::chrono_literals;
using namespace zorvinka::tether;

namespace {

// Checks the profile list, the memory and file streams, and the hand-over of calls to a GUI loop,
// each through its public calls. The list tests cover snapshots, bad indexes and a reader racing a
// writer; the stream tests cover positions and sizes, up to offsets that need more than 32 bits.
// The hand-over tests share one ThreadEventLoop between the test and an EventHandOver, and tell by
// thread ids, results and a flag where a call ran or whether it was dropped. Cancel lasts until
// Reopen, so the order of those calls matters.
TEST(InfoListTest, IndexErrorsAndSnapshots)
{
    TTetheringProfileInfoList list;
    list.Add({"m", "p1", "one", "", "", 0});
    list.Add({"m", "p2", "two", "", "", 0});
    TTetheringProfileInfoList copy = list;
    list.RemoveIf([](const auto& p) { return p.ProfileIdentifier == "p1"; });
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(copy.Count(), 2);  // a copy is a snapshot
    EXPECT_EQ(list[0].ProfileText, "two");
    // One entry is left, so 1 is just past the end and -1 just before the start.
    for (int bad : {1, -1}) {
        try {
            (void)list[bad];
            ADD_FAILURE();
        } catch (const EListError& e) {
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
}

TEST(InfoListTest, ReadersAlwaysSeeWholeEntries)
{
    TTetheringProfileInfoList list;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Adding entry i before removing the others means that, after the first round, the list is
        // not empty between two calls. Each text is one letter repeated 100 times, so a
        // half-written entry would show as mixed letters.
        for (int i = 0; !stop; ++i) {
            list.Add({"m", std::to_string(i), std::string(100, static_cast<char>('a' + i % 26)), "", "", 0});
            list.RemoveIf([&](const auto& p) { return p.ProfileIdentifier != std::to_string(i); });
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Until the writer's first Add the list is empty and index 0 throws, which is an allowed
        // outcome here.
        try {
            auto p = list[0];
            ASSERT_EQ(p.ProfileText, std::string(100, p.ProfileText[0]));
        } catch (const EListError&) {}
    }
    stop = true;
    writer.join();
}

TEST(StreamTest, MemoryStreamSeeksReadsAndWrites)
{
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(2);
    char buf[3] = {};
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "cde");
    // With 6 bytes, one back from the end is position 5, on the "f". Writing two bytes there
    // replaces it and grows the stream to 7.
    s.Seek(-1, TSeekOrigin::End);
    s.WriteBuffer("XY", 2);
    EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), "abcdeXY");
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::Beginning), EStreamError);
}

TEST(StreamTest, FileStreamHandlesOffsetsBeyondFourGiB)
{
    // The process id keeps test processes running at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("tether-big-" + std::to_string(::getpid()));
    {
        TFileStream f(path.string(), TFileMode::Create);
        // 5 << 30 is 5368709120, above 2^32. An offset cut to 32 bits would land at 1 GiB and fail
        // the size check below.
        f.Seek((5ll << 30), TSeekOrigin::Beginning);  // sparse
        f.WriteBuffer("z", 1);
        EXPECT_EQ(f.Size(), (5ll << 30) + 1);
    }
    {
        TFileStream r(path.string(), TFileMode::OpenRead);
        r.SetPosition(5ll << 30);
        char c = 0;
        r.ReadBuffer(&c, 1);
        EXPECT_EQ(c, 'z');
        // The single byte was the last one, so a further Read reports 0 bytes instead of throwing.
        EXPECT_EQ(r.Read(&c, 1), 0u);
    }
    // Closed first: Windows removes an open file only at its last close.
    std::filesystem::remove(path);
    try {
        TFileStream missing(path.string(), TFileMode::OpenRead);
        ADD_FAILURE();
    } catch (const EStreamError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
    }
}

TEST(HandOverTest, RunsOnTheGuiThreadAndWaitsForTheHandler)
{
    auto gui = std::make_shared<ThreadEventLoop>();
    zorvinka::tether::EventHandOver h(gui);
    std::thread::id ranOn;
    EXPECT_EQ(h.Deliver(true, [&] { ranOn = std::this_thread::get_id(); }), zorvinka::tether::DeliveryResult::Ran);
    std::thread::id guiId;
    // guiId is read straight after this, so the test relies on Invoke returning only once its call
    // has run.
    gui->Invoke([&] { guiId = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, guiId);
    // Not synchronised: right here, on the framework thread.
    EXPECT_EQ(h.Deliver(false, [&] { ranOn = std::this_thread::get_id(); }), zorvinka::tether::DeliveryResult::Ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(HandOverTest, HandlerErrorsComeBackAndAreDropped)
{
    auto gui = std::make_shared<ThreadEventLoop>();
    zorvinka::tether::EventHandOver h(gui);
    EXPECT_EQ(h.Deliver(true, [] { throw std::runtime_error("x"); }), zorvinka::tether::DeliveryResult::Raised);
    // A thrown value that is no std::exception must be caught as well. The delivery after it shows
    // that the loop outlives both errors.
    EXPECT_EQ(h.Deliver(true, [] { throw 42; }), zorvinka::tether::DeliveryResult::Raised);
    EXPECT_EQ(h.Deliver(true, [] {}), zorvinka::tether::DeliveryResult::Ran);
}

TEST(HandOverTest, CancelReleasesWaitersAndDiscardsPendingCalls)
{
    auto gui = std::make_shared<ThreadEventLoop>();
    zorvinka::tether::EventHandOver h(gui);
    std::promise<void> busy, release;
    auto releaseFuture = release.get_future();
    // Holds the GUI thread inside this call. Waiting for busy makes sure it is there before the
    // next call is handed over, which therefore cannot start.
    gui->Post([&] {
        busy.set_value();
        releaseFuture.wait();
    });
    busy.get_future().wait();
    std::atomic<bool> ran{false};
    auto waiter = std::async(std::launch::async, [&] { return h.Deliver(true, [&] { ran = true; }); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);  // a hand-over waits
    h.Cancel();
    // The GUI thread is still blocked, so only Cancel can have released the waiter.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), zorvinka::tether::DeliveryResult::Discarded);
    release.set_value();
    // Gives the loop a turn after it is unblocked, so that a cancelled call still queued ahead of
    // this one would have set ran before the check.
    gui->Invoke([] {});
    EXPECT_FALSE(ran);
    EXPECT_EQ(h.Deliver(true, [&] { ran = true; }), zorvinka::tether::DeliveryResult::Discarded);
    h.Reopen();
    EXPECT_EQ(h.Deliver(true, [&] { ran = true; }), zorvinka::tether::DeliveryResult::Ran);
}

}  // namespace

// Shutdown announcements, release with events still pending, and the
// situations that must not deadlock: blocking sends while the partner sends
// to us, both sides sending, release while a framework thread waits for the
// GUI thread, and handlers that run a nested event loop.
#include <sodium.h>

#include <atomic>
#include <future>
#include <thread>

#include "TetherTestSupport.h"

using namespace tethertest;

namespace {

TEST(ShutdownTest, PairedManagersProfilesAreGoneBeforeTheEvent)
{
    DiscoveryPort port;
    Node a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    PairAndLearn(a, b);
    std::atomic<int> profilesAtEvent{-1};
    std::atomic<int> pairedAtEvent{-1};
    a.manager->SetOnRemoteManagerShutdown([&](TObject* sender, const std::string& id) {
        EXPECT_EQ(sender, a.manager.get());
        profilesAtEvent = a.manager->RemoteProfiles().Count();
        pairedAtEvent = a.manager->PairedManagers().Count();
        a.shutdowns.Add(id);
    });
    b.OnGui([&] { b.manager->SetEnabled(false); });
    ASSERT_TRUE(a.shutdowns.WaitFor(1));
    EXPECT_EQ(a.shutdowns.Items()[0], b.Id());
    EXPECT_EQ(profilesAtEvent, 0);
    EXPECT_EQ(pairedAtEvent, 0);
}

TEST(ShutdownTest, UnpairedManagersShutdownIsReportedToo)
{
    DiscoveryPort port;
    Node a(port.Port(), "T", "1"), b(port.Port(), "T", "1"), c(port.Port(), "T", "1");
    PairAndLearn(a, b);
    auto cId = c.Id();
    c.OnGui([&] { c.manager.reset(); });  // release announces the shutdown
    ASSERT_TRUE(a.shutdowns.WaitFor(1));
    EXPECT_EQ(a.shutdowns.Items()[0], cId);
    EXPECT_EQ(a.manager->PairedManagers().Count(), 1);
    EXPECT_EQ(FirstProfileOf(*a.manager, b.Id()).ManagerIdentifier, b.Id());
}

TEST(ReleaseTest, PendingDeliveriesAreDiscardedAndTheirThreadsReleased)
{
    DiscoveryPort port;
    Node a(port.Port(), "T", "1", "A"), b(port.Port(), "T", "1", "B");
    auto aProfile = PairAndLearn(b, a);
    ASSERT_TRUE(b.OnGui([&] { return b.profile->Connect(aProfile); }));

    std::atomic<bool> handlerRan{false};
    a.onResource = [&](const TRemoteResource&) { handlerRan = true; };
    std::promise<void> sent;
    std::promise<void> released;
    // a's GUI thread is busy while b's resource arrives; when it is free
    // again it first releases the manager, as closing the window would.
    a.gui->Post([&] {
        sent.get_future().wait();
        a.manager.reset();
        released.set_value();
    });
    EXPECT_TRUE(b.OnGui([&] { return b.profile->SendString(aProfile, "late", "x"); }));
    sent.set_value();
    released.get_future().wait();
    a.OnGui([] {});  // whatever was still queued has run by now
    EXPECT_FALSE(handlerRan);
    EXPECT_EQ(a.received.Size(), 0u);
}

TEST(ReleaseTest, ProfileCanBeReleasedAfterItsManager)
{
    DiscoveryPort port;
    auto gui = std::make_shared<ThreadEventLoop>();
    auto manager = std::make_unique<TTetheringManager>(FastSettings(port.Port(), gui));
    auto profile = std::make_unique<TTetheringAppProfile>();
    profile->SetManager(manager.get());
    manager.reset();
    EXPECT_EQ(profile->Manager(), nullptr);
    profile.reset();
}

std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    randombytes_buf(v.data(), v.size());
    return v;
}

// Both nodes connected to each other's profile.
struct TwoWay {
    DiscoveryPort port;
    Node a{port.Port(), "T", "1", "A"};
    Node b{port.Port(), "T", "1", "B"};
    TTetheringProfileInfo toB, toA;
    TwoWay()
    {
        toB = PairAndLearn(a, b);
        EXPECT_TRUE(b.profilesFound.WaitFor(1));
        toA = FirstProfileOf(*b.manager, a.Id());
        EXPECT_TRUE(a.OnGui([&] { return a.profile->Connect(toB); }));
        EXPECT_TRUE(b.OnGui([&] { return b.profile->Connect(toA); }));
    }
};

TEST(DeadlockTest, BlockingSendWhileThePartnerSendsToUs)
{
    TwoWay w;
    TMemoryStream big(RandomBytes(8 << 20));
    auto aSends = std::async(std::launch::async,
                             [&] { return w.a.OnGui([&] { return w.a.profile->SendStream(w.toB, "big", big); }); });
    auto bSends = std::async(std::launch::async, [&] {
        return w.b.OnGui([&] {
            bool ok = true;
            for (int i = 0; i < 5; ++i) ok = w.b.profile->SendString(w.toA, "t", std::to_string(i)) && ok;
            return ok;
        });
    });
    ASSERT_EQ(aSends.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(bSends.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(aSends.get());
    EXPECT_TRUE(bSends.get());
    EXPECT_TRUE(w.a.received.WaitFor(5));
    EXPECT_TRUE(w.b.received.WaitFor(1));
}

// Each side's GUI thread sends while the other's does the same: both
// readers acknowledge before handing over, so both sends complete and each
// side handles the other's resource once its own send returned. (A second
// send each, before either side handled the first, would wait for the other
// side's GUI thread: see "Known limits" in docs/protocol.md.)
TEST(DeadlockTest, BothSidesSendAtOnce)
{
    TwoWay w;
    TMemoryStream fromA(RandomBytes(6 << 20)), fromB(RandomBytes(6 << 20));
    for (int round = 0; round < 3; ++round) {
        auto aSends = std::async(std::launch::async,
                                 [&] { return w.a.OnGui([&] { return w.a.profile->SendStream(w.toB, "a", fromA); }); });
        auto bSends = std::async(std::launch::async,
                                 [&] { return w.b.OnGui([&] { return w.b.profile->SendStream(w.toA, "b", fromB); }); });
        ASSERT_EQ(aSends.wait_for(kPatience), std::future_status::ready);
        ASSERT_EQ(bSends.wait_for(kPatience), std::future_status::ready);
        EXPECT_TRUE(aSends.get());
        EXPECT_TRUE(bSends.get());
        ASSERT_TRUE(w.a.received.WaitFor(round + 1));
        ASSERT_TRUE(w.b.received.WaitFor(round + 1));
    }
    EXPECT_EQ(w.b.received.Items()[2].bytes, fromA.Bytes());
    EXPECT_EQ(w.a.received.Items()[2].bytes, fromB.Bytes());
}

TEST(DeadlockTest, HandlerWithANestedLoopLetsOtherEventsInAndMaySend)
{
    DiscoveryPort port;
    Node a(port.Port(), "T", "1", "A"), b(port.Port(), "T", "1", "B"), c(port.Port(), "T", "1", "C");
    auto aFromB = PairAndLearn(b, a);
    auto aFromC = PairAndLearn(c, a);
    ASSERT_TRUE(a.profilesFound.WaitFor(2));
    auto bFromA = FirstProfileOf(*a.manager, b.Id());
    ASSERT_TRUE(b.OnGui([&] { return b.profile->Connect(aFromB); }));
    ASSERT_TRUE(c.OnGui([&] { return c.profile->Connect(aFromC); }));
    ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(bFromA); }));

    std::atomic<bool> cSeenInside{false};
    std::atomic<bool> replied{false};
    std::promise<void> modalStarted;
    a.onResource = [&](const TRemoteResource& r) {
        if (r.Hint() != "modal") return;
        modalStarted.set_value();
        // As a message box would: run the loop until c's resource came in.
        cSeenInside = a.gui->ProcessUntil([&] { return a.received.Size() >= 1; }, kPatience);
        replied = a.profile->SendString(bFromA, "reply", "from inside a handler");
    };
    EXPECT_TRUE(b.OnGui([&] { return b.profile->SendString(aFromB, "modal", "x"); }));
    ASSERT_EQ(modalStarted.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(c.OnGui([&] { return c.profile->SendString(aFromC, "from c", "y"); }));
    ASSERT_TRUE(a.received.WaitFor(2));
    EXPECT_TRUE(cSeenInside);
    EXPECT_EQ(a.received.Items()[0].hint, "from c");
    EXPECT_EQ(a.received.Items()[1].hint, "modal");
    EXPECT_TRUE(replied);
    ASSERT_TRUE(b.received.WaitFor(1));
    EXPECT_EQ(b.received.Items()[0].hint, "reply");
}

TEST(DeadlockTest, ReleaseWhileAPasswordRequestWaitsForTheGuiThread)
{
    DiscoveryPort port;
    Node a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    auto target = a.FindManager(b.Id());
    // The request is posted behind this job and the job releases the manager.
    a.gui->Invoke([&] {
        a.manager->PairManager(target);
        a.manager.reset();
    });
    EXPECT_EQ(a.passwordRequests.Size(), 0u);
}

}  // namespace

// Shutdown announcements, release with events still pending, and the
// situations that must not deadlock: blocking sends while the partner sends
// to us, both sides sending, release while a framework thread waits for the
// GUI thread, and handlers that run a nested event loop.
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

TEST(ShutdownTest, PairedManagersProfilesAreGoneBeforeTheEvent)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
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

TEST(ShutdownTest, AShutdownNoticeOfAManagerWeAreNotPairedWithIsIgnored)
{
    DiagnosticLines diagnostics;
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1"), c(port.Port(), "T", "1");
    PairAndLearn(a, b);
    auto cId = c.Id();
    c.OnGui([&] { c.manager.reset(); });  // release announces the shutdown
    // Nothing proves such a notice is c's own, so it must not be able to
    // disturb anyone.
    ASSERT_TRUE(diagnostics.WaitFor("ignored a shutdown notice of " + cId));
    a.OnGui([] {});
    EXPECT_EQ(a.shutdowns.Size(), 0u);
    EXPECT_EQ(a.manager->PairedManagers().Count(), 1);
    EXPECT_EQ(FirstProfileOf(*a.manager, b.Id()).ManagerIdentifier, b.Id());
}

TEST(ReleaseTest, PendingDeliveriesAreDiscardedAndTheirThreadsReleased)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1", "A"), b(port.Port(), "T", "1", "B");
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
    auto manager = std::make_unique<TTetheringManager>(LoopbackSettings(port.Port(), gui));
    auto profile = std::make_unique<TTetheringAppProfile>();
    profile->SetManager(manager.get());
    manager.reset();
    EXPECT_EQ(profile->Manager(), nullptr);
    profile.reset();
}

// Zeros, with a pause half-way through that lasts until the test resumes it.
class PausingStream : public TStream {
public:
    explicit PausingStream(std::int64_t size) : size_(size) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        if (position_ >= size_ / 2 && !paused_) {
            paused_ = true;
            halfway.set_value();
            resume.Wait();
        }
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - position_));
        std::memset(buffer, 0, n);
        position_ += static_cast<std::int64_t>(n);
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { throw EStreamError("read only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        position_ = origin == TSeekOrigin::Beginning ? offset
                    : origin == TSeekOrigin::Current ? position_ + offset
                                                     : size_ + offset;
        return position_;
    }
    std::int64_t Size() override { return size_; }

    std::promise<void> halfway;
    Gate resume;

private:
    std::int64_t size_;
    std::int64_t position_ = 0;
    bool paused_ = false;
};

// Either side's manager released while a stream is half-way across: the
// send fails, the release neither hangs nor waits for the transfer, and the
// receiver keeps nothing, not even a spool file.
TEST(ReleaseTest, ReleaseDuringATransferInEitherDirection)
{
    for (const bool releaseReceiver : {true, false}) {
        SCOPED_TRACE(releaseReceiver ? "receiver released" : "sender released");
        const auto spool = std::filesystem::temp_directory_path() / ("tether-release-" + std::to_string(::getpid()));
        std::filesystem::create_directories(spool);
        {
            DiscoveryPort port;
            auto tweak = [&](TetheringSettings& s) {
                s.spoolThreshold = 1 << 20;
                s.spoolFolder = spool.string();
            };
            Partner a(port.Port(), "T", "1", "A", tweak), b(port.Port(), "T", "1", "B", tweak);
            auto toB = PairAndLearn(a, b);
            ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(toB); }));

            PausingStream stream(64 << 20);
            auto halfway = stream.halfway.get_future();
            // Not on a's GUI thread: releasing the sender goes through it.
            auto send = std::async(std::launch::async, [&] {
                try {
                    return a.profile->SendStream(toB, "big", stream);
                } catch (const ETetheringError&) {
                    return false;
                }
            });
            ASSERT_EQ(halfway.wait_for(kPatience), std::future_status::ready);
            Partner& released = releaseReceiver ? b : a;
            auto release =
                std::async(std::launch::async, [&] { released.gui->Invoke([&] { released.manager.reset(); }); });
            EXPECT_EQ(release.wait_for(kPatience), std::future_status::ready);
            stream.resume.Open();
            ASSERT_EQ(send.wait_for(kPatience), std::future_status::ready);
            EXPECT_FALSE(send.get());
            EXPECT_EQ(b.received.Size(), 0u);
        }
        EXPECT_TRUE(std::filesystem::is_empty(spool));
        std::filesystem::remove_all(spool);
    }
}

// Both nodes connected to each other's profile.
struct TwoWay {
    DiscoveryPort port;
    Partner a{port.Port(), "T", "1", "A"};
    Partner b{port.Port(), "T", "1", "B"};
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

// Each side's GUI thread sends several resources in a row while the other's
// does the same: readers take and acknowledge resources without waiting for
// their GUI thread, so every send completes, and each side then handles the
// other's resources in order.
TEST(DeadlockTest, BothSidesSendAtOnce)
{
    TwoWay w;
    TMemoryStream fromA(RandomBytes(6 << 20)), fromB(RandomBytes(6 << 20));
    auto sendAll = [](Partner& n, const TTetheringProfileInfo& to, TMemoryStream& s) {
        return n.OnGui([&] {
            bool ok = true;
            for (int i = 0; i < 3; ++i) {
                ok = n.profile->SendStream(to, "s" + std::to_string(i), s) && ok;
                ok = n.profile->SendString(to, "t" + std::to_string(i), "text") && ok;
            }
            return ok;
        });
    };
    auto aSends = std::async(std::launch::async, [&] { return sendAll(w.a, w.toB, fromA); });
    auto bSends = std::async(std::launch::async, [&] { return sendAll(w.b, w.toA, fromB); });
    ASSERT_EQ(aSends.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(bSends.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(aSends.get());
    EXPECT_TRUE(bSends.get());
    ASSERT_TRUE(w.a.received.WaitFor(6));
    ASSERT_TRUE(w.b.received.WaitFor(6));
    const auto atA = w.a.received.Items(), atB = w.b.received.Items();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(atB[2 * i].hint, "s" + std::to_string(i));
        EXPECT_EQ(atB[2 * i].bytes, fromA.Bytes());
        EXPECT_EQ(atB[2 * i + 1].hint, "t" + std::to_string(i));
        EXPECT_EQ(atA[2 * i].bytes, fromB.Bytes());
    }
}

TEST(DeadlockTest, HandlerWithANestedLoopLetsOtherEventsInAndMaySend)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1", "A"), b(port.Port(), "T", "1", "B"), c(port.Port(), "T", "1", "C");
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
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    auto target = FindManager(a, b.Id());
    // The request is posted behind this job and the job releases the manager.
    a.gui->Invoke([&] {
        a.manager->PairManager(target);
        a.manager.reset();
    });
    EXPECT_EQ(a.passwordRequests.Size(), 0u);
}

}  // namespace

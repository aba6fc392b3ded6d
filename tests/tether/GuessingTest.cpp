// Online PIN guessing against honest use. Every pairing run lets one side
// test one PIN, so runs are bounded: a manager answers at most
// pairingFailureLimit failed runs per window (the whole process), and starts
// at most initiatorFailureLimit failed runs in its life (one search of the
// window). Honest use must never meet either bound; each bound is reported
// with the time until it lifts.
#include <atomic>

#include "tether/internal/ManagerCore.h"
#include "tether/internal/PairingBudget.h"
#include "RawPeerSupport.h"
#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

const auto kWindow = std::chrono::minutes(10);

// A manager that answers pairing requests with a budget of its own, as each
// phone has (they are separate processes).
auto Answering(std::shared_ptr<PairingBudget> budget, std::chrono::milliseconds retryDelay = 0ms)
{
    return [budget, retryDelay](TetheringSettings& s) {
        s.pairingFailures = budget;
        s.pairingRetryDelay = retryDelay;
    };
}

// One search by finder, and what it learnt of each of the others, in order.
std::vector<TTetheringManagerInfo> Discover(Partner& finder, const std::vector<const Partner*>& others)
{
    auto before = finder.managersFound.Size();
    finder.OnGui([&] { finder.manager->DiscoverManagers(); });
    EXPECT_TRUE(finder.managersFound.WaitFor(before + 1));
    std::vector<TTetheringManagerInfo> found;
    for (const Partner* other : others) found.push_back(FindManager(finder, other->Id()));
    return found;
}

TTetheringManagerInfo Discover(Partner& finder, const Partner& other) { return Discover(finder, {&other})[0]; }

// One press of "Připojit": a new manager that asks each of them to pair, and
// the outcome of each run, in the order of the list.
std::vector<TPairingOutcome> Press(std::uint16_t port, const std::string& pin,
                                   const std::vector<TTetheringManagerInfo>& managers,
                                   std::function<void(TetheringSettings&)> tweak = {})
{
    Partner a(port, "T", pin, "P", std::move(tweak));
    a.OnGui([&] {
        for (const auto& m : managers) a.manager->PairManager(m);
    });
    EXPECT_TRUE(a.outcomes.WaitFor(managers.size()));
    std::vector<TPairingOutcome> byList;
    for (const auto& m : managers)
        for (const auto& o : a.outcomes.Items())
            if (o.RemoteManager.ManagerIdentifier == m.ManagerIdentifier) byList.push_back(o);
    return byList;
}

// ---- Honest use ----------------------------------------------------------------

TEST(HonestUseTest, FiveWrongPinsThenTheRightOneConnectsAtTheNextPress)
{
    DiscoveryPort port;
    auto budget = std::make_shared<PairingBudget>();
    Partner phone(port.Port(), "T", "4711", "Zorvinka", Answering(budget));
    Partner finder(port.Port(), "T", "x");
    const auto info = Discover(finder, phone);
    for (const char* typo : {"4712", "4771", "1147", "47111", "471"}) {
        auto outcome = Press(port.Port(), typo, {info});
        ASSERT_EQ(outcome.size(), 1u);
        EXPECT_EQ(outcome[0].Result, TPairingResult::PinRefused) << typo;
    }
    EXPECT_EQ(budget->FailuresWithin(kWindow), 5u);
    EXPECT_EQ(Press(port.Port(), "4711", {info})[0].Result, TPairingResult::Paired);
}

TEST(HonestUseTest, OtherPhonesWithOtherPinsNeverKeepTheRightOneOut)
{
    DiscoveryPort port;
    std::vector<std::unique_ptr<Partner>> others;
    for (const char* pin : {"1111", "2222", "3333"})
        others.push_back(
            std::make_unique<Partner>(port.Port(), "T", pin, "Other", Answering(std::make_shared<PairingBudget>())));
    Partner right(port.Port(), "T", "4711", "Zorvinka", Answering(std::make_shared<PairingBudget>()));
    Partner finder(port.Port(), "T", "x");
    auto all = Discover(finder, {others[0].get(), others[1].get(), others[2].get(), &right});

    for (int press = 1; press <= 10; ++press) {
        auto outcomes = Press(port.Port(), "4711", all);
        ASSERT_EQ(outcomes.size(), 4u);
        EXPECT_EQ(outcomes[3].Result, TPairingResult::Paired) << "press " << press;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].Result, TPairingResult::PinRefused);
    }
}

TEST(HonestUseTest, PressingAgainWhileARunIsInFlightCostsNothing)
{
    DiscoveryPort port;
    auto budget = std::make_shared<PairingBudget>();
    Partner phone(port.Port(), "T", "4711", "Zorvinka", Answering(budget, 1000ms));
    Partner finder(port.Port(), "T", "x");
    const auto info = Discover(finder, phone);
    {
        // The first press's run is under way (its password request waits for
        // the busy GUI thread) when the user presses again: the window
        // releases that manager before it makes the next one.
        Partner first(port.Port(), "T", "4711");
        Gate busy;
        first.gui->Post([&] { busy.Wait(); });
        first.manager->PairManager(info);
        first.manager.reset();
        busy.Open();
    }
    EXPECT_EQ(Press(port.Port(), "4711", {info})[0].Result, TPairingResult::Paired);
    EXPECT_EQ(budget->FailuresWithin(kWindow), 0u);
    ASSERT_TRUE(phone.outcomes.WaitFor(1));  // the run that paired, and none before it
    EXPECT_EQ(phone.outcomes.Items()[0].Result, TPairingResult::Paired);
}

// ---- What a host that guesses gets ---------------------------------------------

TEST(GuessingTest, AHostGetsTenAnsweredGuessesPerWindowWhateverItsAddresses)
{
    DiscoveryPort port;
    auto budget = std::make_shared<PairingBudget>();
    Partner phone(port.Port(), "T", "4711", "Zorvinka", Answering(budget, 1000ms));
    int answered = 0;
    RefuseMessage last;
    for (int i = 0; i < 12; ++i) {
        auto source = "127.0.3." + std::to_string(10 + i);
        Channel ch(ConnectFrom(source.c_str(), phone.manager->ListeningPort()), 10s);
        RefuseMessage refusal;
        if (GuessPin(ch, "{guesser" + std::to_string(i) + "}", phone.Id(), std::to_string(1000 + i), &refusal) ==
            FrameType::Handshake)
            ++answered;
        else
            last = refusal;
    }
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(last.reason, RefuseReason::Locked);
    EXPECT_GT(last.retryAfterSeconds, 590u);
    EXPECT_LE(last.retryAfterSeconds, 600u);
    // The phone's own user hears of it too, with the time.
    EXPECT_TRUE(phone.outcomes.WaitForItem(
        [](const TPairingOutcome& o) { return o.Result == TPairingResult::Locked && o.RetryAfterSeconds > 590; }));
}

TEST(GuessingTest, MadeUpManagersGetAtMostTenGuessesFromOneSearch)
{
    DiscoveryPort port;
    std::vector<std::shared_ptr<PairingBudget>> budgets;
    std::vector<std::unique_ptr<Partner>> fakes;
    Partner finder(port.Port(), "T", "x");
    std::vector<const Partner*> all;
    for (int i = 0; i < 12; ++i) {
        budgets.push_back(std::make_shared<PairingBudget>());
        fakes.push_back(std::make_unique<Partner>(port.Port(), "T", "guess" + std::to_string(i), "Fake",
                                                  Answering(budgets.back())));
        all.push_back(fakes.back().get());
    }
    auto found = Discover(finder, all);

    auto outcomes = Press(port.Port(), "4711", found);
    ASSERT_EQ(outcomes.size(), 12u);
    int guesses = 0, locked = 0;
    for (const auto& o : outcomes) {
        guesses += o.Result == TPairingResult::PinRefused;
        locked += o.Result == TPairingResult::Locked && o.RetryAfterSeconds == 0;
    }
    EXPECT_EQ(guesses, 10);
    EXPECT_EQ(locked, 2);
    std::size_t answered = 0;
    for (auto& b : budgets) answered += b->FailuresWithin(kWindow);
    EXPECT_EQ(answered, 10u);
}

TEST(GuessingTest, ALockOutIsReportedOnBothSidesWithTheTimeUntilItLifts)
{
    DiscoveryPort port;
    SkippableClock clock;
    auto budget = std::make_shared<PairingBudget>(clock.Source());
    Partner phone(port.Port(), "T", "4711", "Zorvinka", Answering(budget));
    Partner finder(port.Port(), "T", "x");
    const auto info = Discover(finder, phone);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(budget->TryStart(10, kWindow));
        budget->Finish(true);
    }
    clock.Skip(4min);

    auto outcome = Press(port.Port(), "4711", {info});
    EXPECT_EQ(outcome[0].Result, TPairingResult::Locked);
    EXPECT_GT(outcome[0].RetryAfterSeconds, 5 * 60);
    EXPECT_LE(outcome[0].RetryAfterSeconds, 6 * 60);
    EXPECT_TRUE(phone.outcomes.WaitForItem([](const TPairingOutcome& o) {
        return !o.Initiator && o.Result == TPairingResult::Locked && o.RetryAfterSeconds > 5 * 60;
    }));

    clock.Skip(6min);
    EXPECT_EQ(Press(port.Port(), "4711", {info})[0].Result, TPairingResult::Paired);
}

TEST(GuessingTest, FailuresAnsweredByOneManagerLockEveryManagerOfTheProcess)
{
    DiscoveryPort port;
    auto shared = std::make_shared<PairingBudget>();
    auto limit2 = [&](TetheringSettings& s) {
        s.pairingFailures = shared;
        s.pairingFailureLimit = 2;
        s.pairingRetryDelay = 0ms;
    };
    Partner one(port.Port(), "T", "1", "P", limit2), other(port.Port(), "T", "1", "P", limit2);
    for (int i = 0; i < 2; ++i) {
        Channel ch(ConnectTo(*one.manager), 10s);
        ASSERT_EQ(GuessPin(ch, "{guesser}", one.Id(), "wrong"), FrameType::Handshake);
    }
    Channel ch(ConnectTo(*other.manager), 10s);
    RefuseMessage refusal;
    EXPECT_EQ(GuessPin(ch, "{guesser}", other.Id(), "1", &refusal), FrameType::Refuse);
    EXPECT_EQ(refusal.reason, RefuseReason::Locked);
}

}  // namespace

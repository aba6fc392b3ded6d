// The link manager on top of real framework managers on loopback: the connect
// chain, pairing by exact manager text, why a search found no partner,
// shutdown handling and the sends.
#include "LinkHarness.h"
#include "support/ScriptedPeer.h"
#include "tether/internal/PairingBudget.h"
#include "ZorvinkaConventions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace zorvinka::linktest;
using namespace zorvinka::tether;
using zorvinka::testsupport::ScriptedPeer;

namespace {

const std::string kText(zorvinka::kManagerText);

// The process id in the directory name keeps parallel test processes apart; a second call with the
// same name overwrites the file. The unnamed stream closes at the end of its statement, so the
// content is on disk before the path is returned.
std::string TempFile(const std::string& name, const std::string& content)
{
    const auto dir = std::filesystem::temp_directory_path() / ("zt-link-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

class LinkManager : public ::testing::Test {
protected:
    DiscoveryPort discovery_;
    // Must stay declared after discovery_, since members are initialised in declaration order and
    // this one reads from it.
    std::uint16_t port_ = discovery_.Port();

    // Searches and waits until the window stand-in is connected.
    static void ConnectChain(LinkUnderTest& link, const std::string& partnerProfile = "Zorvinka")
    {
        // Only the start of the search runs on the GUI thread. Waiting there would block the very
        // callbacks being waited for. The connection itself comes from the harness's discovery
        // callback, so connectOnDiscovery has to be true.
        link.OnGui([&] { link.Link().NajdiZarizeni(); });
        // A failed ASSERT here leaves this helper but not the calling test. A connection recorded
        // earlier also satisfies the wait.
        ASSERT_TRUE(WaitFor([&] { return link.Count("connected:" + partnerProfile) >= 1; }));
    }
};

TEST_F(LinkManager, ConnectChainEndToEndThenSendsReachThePartnerInOrder)
{
    Partner partner(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);

    const auto events = link.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "found:Zorvinka");
    EXPECT_EQ(events[1], "connected:Zorvinka");

    // Four signature bytes and 18 zeros make 22 bytes, the size of an empty ZIP archive. The
    // explicit length 4 and the binary write keep the content exact, and the size is checked on
    // arrival.
    const std::string file = TempFile("archive.zip", std::string("PK\5\6", 4) + std::string(18, '\0'));
    bool textOk = false, fileOk = false;
    // Both sends happen in one GUI call, text first, which fixes the order the partner must see.
    link.OnGui([&] {
        EXPECT_TRUE(link.Link().pripojeno);
        textOk = link.Link().PosliText("@TEXT", " - Les.jaro", link.Link().VzdalenyProfil());
        fileOk = link.Link().PosliSoubor("Les.jaro", file, link.Link().VzdalenyProfil());
    });
    EXPECT_TRUE(textOk);
    EXPECT_TRUE(fileOk);
    EXPECT_TRUE(link.messages->shown.empty());

    // Acknowledged before the partner's handler ran: it sees them soon after.
    ASSERT_TRUE(partner.received.WaitFor(2));
    const auto got = partner.received.Items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].hint, "@TEXT");
    EXPECT_EQ(got[0].type, TRemoteResourceType::Data);
    EXPECT_EQ(got[0].text, " - Les.jaro");
    EXPECT_EQ(got[1].hint, "Les.jaro");
    EXPECT_EQ(got[1].type, TRemoteResourceType::Stream);
    EXPECT_EQ(got[1].bytes.size(), 22u);
}

TEST_F(LinkManager, EachLongCallGoesToTheRunnerOfItsKind)
{
    // The window words each runner's work its own way, and offers to cancel
    // only some: a call handed to another runner would show the wrong step.
    using zorvinka::ui::CountingWork;
    const auto unpairing = std::make_shared<CountingWork>(), connecting = std::make_shared<CountingWork>(),
               sendingText = std::make_shared<CountingWork>(), sendingFile = std::make_shared<CountingWork>();
    Partner partner(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123", {}, {unpairing, connecting, sendingText, sendingFile});
    ConnectChain(link);

    const std::string file = TempFile("runner.zip", "PK");
    link.OnGui([&] {
        EXPECT_EQ(connecting->runs, 1);
        EXPECT_TRUE(link.Link().PosliText("@TEXT", "text", link.Link().VzdalenyProfil()));
        EXPECT_TRUE(link.Link().PosliSoubor("runner", file, link.Link().VzdalenyProfil()));
        link.Link().NajdiZarizeni();
        EXPECT_EQ(unpairing->runs, 1);
        EXPECT_EQ(connecting->runs, 1);
        EXPECT_EQ(sendingText->runs, 1);
        EXPECT_EQ(sendingFile->runs, 1);
    });
}

// All three partners share the PIN, so only the manager text can tell them apart: one begins in
// lower case and one ends in a blank.
TEST_F(LinkManager, PairsOnlyTheExactManagerText)
{
    Partner exact(port_, kText, "123", "Zorvinka");
    Partner otherCase(port_, "ruvuRarodarerIredide", "123", "Jiny");
    Partner longer(port_, kText + " ", "123", "Delsi");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);

    // The paired list is read on the GUI thread at each poll, because that is the thread the
    // manager works on.
    ASSERT_TRUE(WaitFor([&] {
        int paired = 0;
        link.OnGui([&] { paired = link.Link().MyTetheringManager->PairedManagers().Count(); });
        return paired == 1;
    }));
    link.OnGui([&] {
        const auto only = link.Link().MyTetheringManager->PairedManagers()[0];
        EXPECT_EQ(only.ManagerText, kText);
        EXPECT_EQ(only.ManagerIdentifier, exact.Id());
    });
    EXPECT_EQ(otherCase.connections.Size(), 0u);
    EXPECT_EQ(longer.connections.Size(), 0u);
}

// The PIN is compared as typed, without trimming: "123 " against "123" is refused, and that
// refusal is the only event.
TEST_F(LinkManager, PinWithATrailingBlankIsAnotherPin)
{
    Partner partner(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123 ");
    link.OnGui([&] { link.Link().NajdiZarizeni(); });
    // Only the refusal is reported: no partner, no connection.
    ASSERT_TRUE(WaitFor([&] { return link.Count("failed:pin") == 1; }));
    link.OnGui([&] {
        EXPECT_EQ(link.Link().MyTetheringManager->PairedManagers().Count(), 0);
        EXPECT_FALSE(link.Link().pripojeno);
    });
    EXPECT_EQ(link.Events(), std::vector<std::string>{"failed:pin"});
}

TEST_F(LinkManager, NewSearchUnpairsEveryPairedManagerFirst)
{
    // Unpairing from the first entry upwards would run past the shrinking
    // list; three partners show it.
    Partner a(port_, kText, "123", "A"), b(port_, kText, "123", "B"), c(port_, kText, "123", "C");
    LinkUnderTest link(port_, "123");
    // Without this the first partner found would be connected, and the test is about pairing
    // alone.
    link.connectOnDiscovery = false;
    link.OnGui([&] { link.Link().NajdiZarizeni(); });
    ASSERT_TRUE(WaitFor([&] {
        int paired = 0;
        link.OnGui([&] { paired = link.Link().MyTetheringManager->PairedManagers().Count(); });
        return paired == 3;
    }));
    // Taking entry 0 from A, B, C leaves B, C; entry 1 is then C, and entry 2 no longer exists.
    // The count is read in the same GUI call as the search, since the partners are still running
    // and may pair again once the loop is free.
    link.OnGui([&] {
        EXPECT_NO_THROW(link.Link().NajdiZarizeni());
        // Unpairing is done before the search starts.
        EXPECT_EQ(link.Link().MyTetheringManager->PairedManagers().Count(), 0);
    });
}

TEST_F(LinkManager, PripojWithAnotherTextMakesNoAttempt)
{
    Partner partner(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123");
    link.connectOnDiscovery = false;
    link.OnGui([&] { link.Link().NajdiZarizeni(); });
    ASSERT_TRUE(WaitFor([&] { return link.Count("found:Zorvinka") >= 1; }));

    // Starts as true, so the false below can only come from Pripoj.
    bool result = true;
    // The profile found is "Zorvinka"; a different first letter is enough for Pripoj to return
    // false without contacting the partner.
    link.OnGui([&] { result = link.Link().Pripoj("zorvinka"); });
    EXPECT_FALSE(result);
    EXPECT_EQ(link.Count("connected:Zorvinka"), 0);
    EXPECT_EQ(partner.connections.Size(), 0u);
}

TEST_F(LinkManager, PripojAgainDropsAndRemakesTheConnection)
{
    Partner partner(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);
    // The partner hears of a connection on its own thread, maybe after ours returned.
    ASSERT_TRUE(WaitFor([&] { return partner.connections.Size() == 1; }));
    bool result = false, sent = false;
    // Sending in the same GUI call shows that the new connection is usable as soon as Pripoj
    // returns, with no further turn of the loop.
    link.OnGui([&] {
        result = link.Link().Pripoj("Zorvinka");
        sent = link.Link().PosliText("@TEXT", "po znovupřipojení", "Zorvinka");
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(sent);
    // Read without waiting: the second "connected" has to be recorded before the GUI call above
    // ends.
    EXPECT_EQ(link.Count("connected:Zorvinka"), 2);
    EXPECT_TRUE(WaitFor([&] { return partner.connections.Size() == 2; }));
}

TEST_F(LinkManager, PartnerShutdownTellsTheWindowAndEndsTheChain)
{
    auto partner = std::make_unique<Partner>(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);
    partner->Shutdown();
    ASSERT_TRUE(WaitFor([&] { return link.Count("shutdown") == 1; }));

    // After the shutdown the remote profile's name is still kept, although the list of remote
    // profiles is empty. A name in VzdalenyProfil is therefore no sign of a live connection;
    // pripojeno is.
    link.OnGui([&] {
        EXPECT_FALSE(link.Link().pripojeno);
        EXPECT_EQ(link.Link().VzdalenyProfil(), "Zorvinka");
        EXPECT_EQ(link.Link().MyTetheringManager->RemoteProfiles().Count(), 0);
    });
    // No profile remains, so no partner is reported again.
    EXPECT_EQ(link.Count("found:Zorvinka"), 1);
}

TEST_F(LinkManager, UnpairedManagerShutdownWhileConnectedChangesNothing)
{
    // Set up before any manager exists, so it is already collecting when the notice arrives.
    zorvinka::testsupport::DiagnosticLines diagnostics;
    Partner partner(port_, kText, "123", "Zorvinka");
    auto stranger = std::make_unique<Partner>(port_, "Cizi", "999", "Cizi");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);
    const auto strangerId = stranger->Id();
    // The stranger has another text and another PIN, so it was never paired. Waiting for the
    // diagnostic line proves that the notice arrived and was handled; without it the checks below
    // could pass simply by running too early.
    stranger->Shutdown();
    // Any host could send such a notice; it must not cut the link.
    ASSERT_TRUE(diagnostics.WaitFor("ignored a shutdown notice of " + strangerId));
    link.OnGui([&] { EXPECT_TRUE(link.Link().pripojeno); });
    EXPECT_EQ(link.Count("shutdown"), 0);
    EXPECT_EQ(link.Count("connected:Zorvinka"), 1);
}

// A search that ends without a partner says why, once.
struct SearchFailureCase {
    const char* name;
    const char* partnerText = nullptr;  // nullptr: nobody answers
    const char* partnerPin = nullptr;
    bool partnerLocked = false;
    const char* expected;                // the recorded event, up to any number at its end
    bool partnerWithoutProfile = false;  // pairs, then names no profile
    // A hand-played manager with the product's text answers instead, and
    // how many pairing hellos it hears.
    std::optional<ScriptedPeer::Answer> scripted = std::nullopt;
    // The wait in seconds that the scripted manager names when it refuses.
    int scriptedRetrySeconds = 0;
    int scriptedAsked = 0;
    bool ourRunsUsedUp = false;  // our manager may start no failing pairing run
    // Searches every interface, as the product does; the suite's namespace
    // has nothing but loopback.
    bool everyInterface = false;
};

// Without this overload GoogleTest falls back to dumping the bytes of the row.
void PrintTo(const SearchFailureCase& c, std::ostream* os) { *os << c.name; }

class SearchFailureTest : public LinkManager, public ::testing::WithParamInterface<SearchFailureCase> {};

// Each row sets up at most one answering side, a real Partner or a ScriptedPeer, before the search
// starts, then expects exactly one event that names the reason.
TEST_P(SearchFailureTest, TheLinkManagerSaysWhyNoPartnerTurnedUp)
{
    const auto& c = GetParam();
    auto budget = std::make_shared<zorvinka::tether::PairingBudget>();
    if (c.partnerLocked) {
        // Ten runs finished as failures use up a limit of ten in ten minutes. The partner is then
        // given this budget, so it is locked before our first attempt, even though our PIN is
        // right.
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(budget->TryStart(10, std::chrono::minutes(10)));
            budget->Finish(true);
        }
    }
    std::unique_ptr<Partner> partner;
    if (c.partnerText)
        partner = std::make_unique<Partner>(port_, c.partnerText, c.partnerPin, "Zorvinka",
                                            [&](TetheringSettings& s) { s.pairingFailures = budget; });
    // Detached before our search begins, so the partner can still pair but has no profile to
    // offer.
    if (c.partnerWithoutProfile) partner->OnGui([&] { partner->profile->SetManager(nullptr); });
    std::optional<ScriptedPeer> scripted;
    if (c.scripted) scripted.emplace(port_, kText, *c.scripted, c.scriptedRetrySeconds);
    LinkUnderTest link(port_, "123", [&](TetheringSettings& s) {
        // A limit of zero means that not even the first run may start, so a reachable partner with
        // the right PIN still ends in "failed:usedup".
        if (c.ourRunsUsedUp) s.initiatorFailureLimit = 0;
        if (c.everyInterface) s.interfaces = TInterfaceScope::AllInterfaces;
    });
    link.OnGui([&] { link.Link().NajdiZarizeni(); });
    ASSERT_TRUE(WaitFor([&] { return !link.Events().empty(); }));
    const auto events = link.Events();
    ASSERT_EQ(events.size(), 1u);
    // rfind with position 0 tests for a prefix: "failed:locked:" matches "failed:locked:598". It
    // also lets "failed:notfound" match its ":ufw" and ":firewalld" forms, so those rows do not
    // depend on the host's firewall.
    EXPECT_EQ(events[0].rfind(c.expected, 0), 0u) << events[0];
    if (c.partnerLocked) {
        // What follows the prefix is the time left of the ten-minute lock. It can be at most 600
        // seconds, and the lower bound allows for the time the test itself has taken.
        const int seconds = std::stoi(events[0].substr(std::string(c.expected).size()));
        EXPECT_GT(seconds, 590);
        EXPECT_LE(seconds, 600);
    }
    if (scripted) {
        // The number of hellos tells the two busy rows apart, since both end in the same event.
        EXPECT_EQ(scripted->Asked(), c.scriptedAsked);
    }
    link.OnGui([&] { EXPECT_FALSE(link.Link().pripojeno); });
}

// A partner with another text counts as nobody, even with the right PIN. A busy partner that names
// 1 second is asked twice, one that names 60 is asked once, and both end as "failed:noanswer".
// Designated fields must follow the order of the struct's declaration.
INSTANTIATE_TEST_SUITE_P(
    Searches, SearchFailureTest,
    ::testing::Values(SearchFailureCase{"nobody", nullptr, nullptr, false, "failed:notfound"},
                      SearchFailureCase{"anotherText", "Cizi", "123", false, "failed:notfound"},
                      SearchFailureCase{"wrongPin", zorvinka::kManagerText.data(), "124", false, "failed:pin"},
                      SearchFailureCase{"locked", zorvinka::kManagerText.data(), "123", true, "failed:locked:"},
                      SearchFailureCase{.name = "pairedButNoProfile",
                                        .partnerText = zorvinka::kManagerText.data(),
                                        .partnerPin = "123",
                                        .expected = "failed:noanswer",
                                        .partnerWithoutProfile = true},
                      SearchFailureCase{.name = "anotherVersion",
                                        .expected = "failed:version",
                                        .scripted = ScriptedPeer::Answer::OtherVersion,
                                        .scriptedAsked = 1},
                      // A short refusal is waited out once and asked again.
                      SearchFailureCase{.name = "busyPastTheOneWait",
                                        .expected = "failed:noanswer",
                                        .scripted = ScriptedPeer::Answer::Busy,
                                        .scriptedRetrySeconds = 1,
                                        .scriptedAsked = 2},
                      SearchFailureCase{.name = "busyLongerThanTheWait",
                                        .expected = "failed:noanswer",
                                        .scripted = ScriptedPeer::Answer::Busy,
                                        .scriptedRetrySeconds = 60,
                                        .scriptedAsked = 1},
                      SearchFailureCase{.name = "ourRunsUsedUp",
                                        .partnerText = zorvinka::kManagerText.data(),
                                        .partnerPin = "123",
                                        .expected = "failed:usedup",
                                        .ourRunsUsedUp = true},
                      SearchFailureCase{.name = "noLocalNetwork", .expected = "failed:nolan", .everyInterface = true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkManager, APartnerThatPairedWithUsFirstStillEndsTheSearchWithALine)
{
    // While our search runs, the partner pairs with us on its own and brings
    // no profile. Our search then finds it and asks to pair too: the
    // framework starts no run for a manager paired already, so no outcome
    // of ours ever comes. The search ends all the same, with its line.
    Partner partner(port_, kText, "123", "Zorvinka");
    partner.OnGui([&] { partner.profile->SetManager(nullptr); });
    // Long enough that the search's own end comes after the test.
    LinkUnderTest link(port_, "123", [](TetheringSettings& s) { s.managerSearchWindow = std::chrono::minutes(1); });
    std::string ours;
    link.OnGui([&] {
        ours = link.Link().MyTetheringManager->Identifier();
        link.Link().NajdiZarizeni();
    });
    partner.OnGui([&] { partner.manager->DiscoverManagers(); });
    ASSERT_TRUE(partner.managersFound.WaitFor(1));
    const auto found = partner.managersFound.Items()[0];
    const auto us = std::find_if(found.begin(), found.end(),
                                 [&](const TTetheringManagerInfo& m) { return m.ManagerIdentifier == ours; });
    ASSERT_NE(us, found.end());
    partner.OnGui([&] { partner.manager->PairManager(*us); });
    ASSERT_TRUE(partner.WaitForOutcome(ours, TPairingResult::Paired));
    std::optional<TTetheringManagerInfo> theirs;
    ASSERT_TRUE(WaitFor([&] {
        link.OnGui([&] {
            if (link.Link().MyTetheringManager->PairedManagers().Count() == 1)
                theirs = link.Link().MyTetheringManager->PairedManagers()[0];
        });
        return theirs.has_value();
    }));

    // What our search's end reports, as the framework hands it over.
    link.OnGui([&] {
        link.Link().EndManagersDiscovery(nullptr,
                                         TTetheringManagerInfoList(std::vector<TTetheringManagerInfo>{*theirs}));
    });
    ASSERT_TRUE(WaitFor([&] { return !link.Events().empty(); }));
    EXPECT_EQ(link.Events(), std::vector<std::string>{"failed:noanswer"});
    link.OnGui([&] { EXPECT_EQ(link.Link().MyTetheringManager->PairingState(partner.Id()), TPairingState::Paired); });
}

// How this search's pairings end, handed to the link manager in the order
// the framework may hand them over, and the one line (or none) that follows.
// The managers found are 'A' and on; none of them is reachable.
struct SearchStep {
    enum class Kind {
        OurRun,        // our pairing run with manager ended
        PairedWithUs,  // manager paired with us on its own
        NoProfiles     // a profile discovery after a pairing brought nothing
    } kind;
    // The letter becomes the identifier, so 'A' is "{A}". NoProfiles steps leave it at 0 and never
    // read it.
    char manager = 0;
    TPairingResult result = TPairingResult::Paired;
    // For a Locked result, 0 means that our own runs are used up, while a positive value is the
    // partner's lock-out time.
    int retryAfterSeconds = 0;
};

SearchStep Run(char manager, TPairingResult result, int retryAfterSeconds = 0)
{
    return {SearchStep::Kind::OurRun, manager, result, retryAfterSeconds};
}
SearchStep PairedWithUs(char manager) { return {SearchStep::Kind::PairedWithUs, manager}; }
SearchStep NoProfiles() { return {SearchStep::Kind::NoProfiles}; }

struct SearchOutcomeCase {
    const char* name;
    // Found managers are lettered from 'A'. With 1 only 'A' was found, so a PairedWithUs('B') step
    // brings in a manager this search did not find.
    int managersFound;
    std::vector<SearchStep> steps;
    // Silence is expected while a pairing still has its profiles outstanding: with A paired and B
    // refused, A may yet turn out to be the partner, so B's refusal is not reported.
    const char* expected;  // nullptr: no line
};

void PrintTo(const SearchOutcomeCase& c, std::ostream* os) { *os << c.name; }

class SearchOutcomeTest : public LinkManager, public ::testing::WithParamInterface<SearchOutcomeCase> {};

// Plays the framework's part by calling the link manager's handlers directly, with no partner
// running, so the order of results is fixed by the row and not by the network.
TEST_P(SearchOutcomeTest, OneLineNamesWhatTheRunsEndedWith)
{
    const auto& c = GetParam();
    LinkUnderTest link(port_, "123");
    auto info = [](char manager) {
        // No address: the framework's own runs end at once, and later than ours.
        return TTetheringManagerInfo{std::string("{") + manager + "}", "Zorvinka", kText, ""};
    };
    // The discovery result and all steps share one GUI call. Whatever the framework posts to this
    // loop meanwhile has to wait until the row has been played to its end.
    link.OnGui([&] {
        std::vector<TTetheringManagerInfo> found;
        for (int i = 0; i < c.managersFound; ++i) found.push_back(info(static_cast<char>('A' + i)));
        link.Link().EndManagersDiscovery(nullptr, TTetheringManagerInfoList(found));
        for (const SearchStep& step : c.steps) {
            switch (step.kind) {
            case SearchStep::Kind::OurRun:
                // The true marks a run that we started; the PairedWithUs case below passes false
                // for a pairing begun by the other side.
                link.Link().PairingOutcome(nullptr,
                                           {info(step.manager), true, step.result, step.retryAfterSeconds, {}});
                break;
            case SearchStep::Kind::PairedWithUs:
                link.Link().PairingOutcome(nullptr, {info(step.manager), false, TPairingResult::Paired, 0, {}});
                break;
            case SearchStep::Kind::NoProfiles:
                link.Link().EndProfilesDiscovery(nullptr, TTetheringProfileInfoList());
                break;
            }
        }
    });
    const auto expected = c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
    // The whole list is compared, so a second line fails the row just as a missing one does.
    EXPECT_EQ(link.Events(), expected);
    link.OnGui([&] {
        EXPECT_FALSE(link.Link().pripojeno);
        EXPECT_EQ(link.Link().VzdalenyProfil(), "");
    });
}

using R = TPairingResult;
// The rows rank the results in pairs: a lock-out with a time beats a refused PIN, which beats
// another version, which beats our used-up runs, which beat no answer. In pinBeforeVersion the
// version result comes first and still loses, so the line has to wait for both runs. An empty
// profile discovery counts whether it comes before or after its pairing outcome. In
// oneLinePerSearch A's failure is already reported, so B's later pairing and its missing profiles
// add nothing.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SearchOutcomeTest,
    ::testing::Values(
        SearchOutcomeCase{"nobodyWithOurText", 0, {}, "failed:notfound"},
        SearchOutcomeCase{
            "lockOutWithItsTime", 2, {Run('A', R::Locked, 600), Run('B', R::PinRefused)}, "failed:locked:600"},
        SearchOutcomeCase{"pinBeforeVersion", 2, {Run('A', R::Version), Run('B', R::PinRefused)}, "failed:pin"},
        SearchOutcomeCase{"anotherVersion", 1, {Run('A', R::Version)}, "failed:version"},
        SearchOutcomeCase{"versionBeforeNoAnswer", 2, {Run('A', R::Version), Run('B', R::NoAnswer)}, "failed:version"},
        SearchOutcomeCase{
            "versionBeforeRunsUsedUp", 2, {Run('A', R::Locked, 0), Run('B', R::Version)}, "failed:version"},
        SearchOutcomeCase{"lockOutWithoutTimeIsOurRunsUsedUp", 1, {Run('A', R::Locked, 0)}, "failed:usedup"},
        SearchOutcomeCase{
            "runsUsedUpBeforeNoAnswer", 2, {Run('A', R::Locked, 0), Run('B', R::NoAnswer)}, "failed:usedup"},
        SearchOutcomeCase{"busy", 1, {Run('A', R::Busy, 30)}, "failed:noanswer"},
        SearchOutcomeCase{
            "noAnswerAndCancelled", 2, {Run('A', R::NoAnswer), Run('B', R::Cancelled)}, "failed:noanswer"},
        SearchOutcomeCase{"pairedButNoProfile", 1, {Run('A', R::Paired), NoProfiles()}, "failed:noanswer"},
        SearchOutcomeCase{
            "noProfileBeforeItsPairingOutcome", 1, {NoProfiles(), Run('A', R::Paired)}, "failed:noanswer"},
        SearchOutcomeCase{"waitsForThePairedOnesProfiles", 2, {Run('A', R::Paired), Run('B', R::PinRefused)}, nullptr},
        SearchOutcomeCase{"partnerPairedWithUsOnItsOwn", 1, {PairedWithUs('B'), Run('A', R::NoAnswer)}, nullptr},
        SearchOutcomeCase{"partnerPairedWithUsButNoProfile",
                          1,
                          {PairedWithUs('B'), Run('A', R::NoAnswer), NoProfiles()},
                          "failed:noanswer"},
        SearchOutcomeCase{
            "oneLinePerSearch", 1, {Run('A', R::NoAnswer), PairedWithUs('B'), NoProfiles()}, "failed:noanswer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends to "Zorvinka" that cannot go out: each returns false; which message
// it shows.
struct SendCase {
    const char* name;
    bool connected;                   // pripojeno as the send finds it
    bool fileExists;                  // for the file send
    const char* expectMessagePrefix;  // nullptr: no message
    TSendFailure fileSendFailure;     // why the file send did not arrive
};

// Does not build on LinkManager; each test makes its own discovery port and starts no partner,
// which leaves the list of remote profiles empty.
class LinkSendsWithoutPartner : public ::testing::TestWithParam<SendCase> {};

TEST_P(LinkSendsWithoutPartner, TextSend)
{
    const SendCase& c = GetParam();
    DiscoveryPort discovery;
    LinkUnderTest link(discovery.Port(), "123");
    bool result = true;
    link.OnGui([&] {
        link.Link().pripojeno = c.connected;
        result = link.Link().PosliText("@TEXT", "x", "Zorvinka");
    });
    EXPECT_FALSE(result);
    // Connected with an empty profile list: the look-up fails and is shown.
    EXPECT_EQ(link.messages->shown.size(), c.connected ? 1u : 0u);
    // Either way the partner cannot be reached.
    EXPECT_EQ(link.Link().LastSendFailure(), TSendFailure::NotConnected);
}

TEST_P(LinkSendsWithoutPartner, FileSend)
{
    const SendCase& c = GetParam();
    DiscoveryPort discovery;
    LinkUnderTest link(discovery.Port(), "123");
    const std::string path = c.fileExists ? TempFile("f.bin", "data") : "/nonexistent/zt/f.bin";
    bool result = true;
    bool raised = false;
    link.OnGui([&] {
        link.Link().pripojeno = c.connected;
        try {
            result = link.Link().PosliSoubor("f", path, "Zorvinka");
        } catch (const EListError&) {
            raised = true;
        }
    });
    if (c.expectMessagePrefix) {
        ASSERT_EQ(link.messages->shown.size(), 1u);
        EXPECT_EQ(link.messages->shown[0], std::string(c.expectMessagePrefix) + path);
    } else {
        EXPECT_TRUE(link.messages->shown.empty());
    }
    // Connected, the file there, no remote profile: the first look-up raises.
    EXPECT_EQ(raised, c.connected && c.fileExists);
    if (!raised) {
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(link.Link().LastSendFailure(), c.fileSendFailure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkSendsWithoutPartner,
    ::testing::Values(SendCase{"NotConnectedFilePresent", false, true, nullptr, TSendFailure::NotConnected},
                      SendCase{"NotConnectedFileMissing", false, false, nullptr, TSendFailure::NotConnected},
                      SendCase{"ConnectedFileMissing", true, false,
                               "Chybí soubor k poslání: ", TSendFailure::ShownInBox},
                      SendCase{"ConnectedNoProfiles", true, true, nullptr, TSendFailure::NotConnected}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the profile list is not empty but holds no "Jiny". Both sends then return false without a
// message, unlike the text send over an empty list, which shows one.
TEST_F(LinkManager, SendsToAnotherProfileTextShowNothing)
{
    Partner partner(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);
    const std::string file = TempFile("g.bin", "g");
    bool text = true, stream = true;
    link.OnGui([&] {
        text = link.Link().PosliText("@TEXT", "x", "Jiny");
        stream = link.Link().PosliSoubor("g", file, "Jiny");
    });
    EXPECT_FALSE(text);
    EXPECT_FALSE(stream);
    EXPECT_TRUE(link.messages->shown.empty());
    EXPECT_TRUE(partner.received.Items().empty());
}

TEST_F(LinkManager, BrokenConnectionMakesLaterSendsFail)
{
    auto partner = std::make_unique<Partner>(port_, kText, "123", "Zorvinka");
    LinkUnderTest link(port_, "123");
    ConnectChain(link);
    // The profile goes away without its manager announcing anything.
    partner->OnGui([&] { partner->profile->SetManager(nullptr); });
    bool sent = true;
    link.OnGui([&] {
        sent = link.Link().PosliText("@TEXT", "x", "Zorvinka");
        EXPECT_NE(link.Link().LastSendFailure(), TSendFailure::None);
        // The link is made again behind the send; it cannot be, and the
        // window is told so.
        EXPECT_TRUE(link.Link().Reconnecting());
    });
    EXPECT_FALSE(sent);
    ASSERT_TRUE(WaitFor([&] { return link.Count("lost") >= 1; }));
    link.OnGui([&] { EXPECT_FALSE(link.Link().pripojeno); });
}

}  // namespace

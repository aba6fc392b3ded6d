// How a search ends, from the events it is fed in the orders the framework
// may hand them over: which step decides, what, and that nothing decides
// twice; whom each round asks; which outcomes are told as failures, when.
#include "SearchTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using zorvinka::SearchEnd;
using zorvinka::SearchTracker;
using R = TPairingResult;
using S = TPairingState;
using Rounds = SearchTracker::Rounds;

namespace {

// Managers are letters; a step is what the search is fed next.
struct Step {
    enum class Kind {
        Started,
        Found,     // a round ended with managers; asked ones answer with states
        OurRun,    // a run of ours ended
        TheirRun,  // a run the manager asked for ended here
        Profiles,  // a profile discovery ended, with a profile or none
        TimeUp
    } kind;
    std::string managers = {};
    std::string states = {};  // Found: per manager, how the pairing stands once asked: r, p or n
    char manager = 0;
    R result = R::Paired;
    int retryAfterSeconds = 0;
    bool any = false;  // Profiles: one is there
};

Step Started() { return {Step::Kind::Started}; }
Step Found(std::string managers, std::string states) { return {Step::Kind::Found, managers, states}; }
Step Ours(char manager, R result, int retry = 0) { return {Step::Kind::OurRun, {}, {}, manager, result, retry}; }
Step Theirs(char manager, R result, int retry = 0) { return {Step::Kind::TheirRun, {}, {}, manager, result, retry}; }
Step Profiles(bool any)
{
    Step step{Step::Kind::Profiles};
    step.any = any;
    return step;
}
Step TimeUp() { return {Step::Kind::TimeUp}; }

struct TrackerCase {
    const char* name;
    Rounds rounds;
    std::vector<Step> steps;
    // Each decision as "step:what", in order: "partner", "failed:pin", ...
    std::string decisions;
    std::string asked = "";  // managers paired with, in order
    std::string told = "";   // outcomes told as failures, "A:pin ..."
};

void PrintTo(const TrackerCase& c, std::ostream* os) { *os << c.name; }

std::string Words(const SearchEnd& end)
{
    if (end.partnerFound) return "partner";
    switch (end.failure.failure) {
    case TSearchFailure::NotFound:
        return "failed:notfound";
    case TSearchFailure::PinRefused:
        return "failed:pin";
    case TSearchFailure::Locked:
        return "failed:locked:" + std::to_string(end.failure.retryAfterSeconds);
    case TSearchFailure::OtherVersion:
        return "failed:version";
    case TSearchFailure::AttemptsUsedUp:
        return "failed:usedup";
    case TSearchFailure::NoAnswer:
        return "failed:noanswer";
    case TSearchFailure::NoLocalNetwork:
        return "failed:nolan";
    case TSearchFailure::NotFoundBehindUfw:
        return "failed:notfound:ufw";
    case TSearchFailure::NotFoundBehindFirewalld:
        return "failed:notfound:firewalld";
    case TSearchFailure::NotFoundOnPublicNetwork:
        return "failed:notfound:public";
    }
    return "?";
}

TTetheringManagerInfo Manager(char letter) { return {std::string("{") + letter + "}", "Zorvinka", "text", ""}; }

S StateOf(char code) { return code == 'r' ? S::Running : code == 'p' ? S::Paired : S::None; }

class SearchTrackerTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(SearchTrackerTest, DecidesOnceFromTheEventsAsTheyCome)
{
    const TrackerCase& c = GetParam();
    // ufw on a host searched everywhere: the line names it only when nobody answered.
    zorvinka::HostConditions host;
    host.searchedEverywhere = true;
    host.hasLocalNetwork = [] { return true; };
    host.firewall = [] { return zorvinka::tether::HostFirewall::Ufw; };
    SearchTracker tracker(c.rounds, host);

    std::string decisions, asked, told;
    const auto note = [](std::string& into, const std::string& what) { into += (into.empty() ? "" : " ") + what; };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        std::optional<SearchEnd> end;
        switch (step.kind) {
        case Step::Kind::Started:
            tracker.Started();
            break;
        case Step::Kind::Found: {
            std::vector<TTetheringManagerInfo> managers;
            std::map<std::string, S> states;
            for (std::size_t m = 0; m < step.managers.size(); ++m) {
                managers.push_back(Manager(step.managers[m]));
                states[managers.back().ManagerIdentifier] = StateOf(step.states.at(m));
            }
            end = tracker.ManagersFound(managers, [&](const TTetheringManagerInfo& info) {
                asked += info.ManagerIdentifier[1];
                return states.at(info.ManagerIdentifier);
            });
            break;
        }
        case Step::Kind::OurRun:
        case Step::Kind::TheirRun: {
            const TPairingOutcome outcome{
                Manager(step.manager), step.kind == Step::Kind::OurRun, step.result, step.retryAfterSeconds, {}};
            end = tracker.PairingEnded(outcome, [&](const TPairingOutcome& failed) {
                note(told, failed.RemoteManager.ManagerIdentifier.substr(1, 1) + ":" +
                               zorvinka::tether::PairingResultCode(failed.Result));
            });
            break;
        }
        case Step::Kind::Profiles:
            end = tracker.ProfilesArrived(step.any);
            break;
        case Step::Kind::TimeUp:
            end = tracker.TimeUp();
            break;
        }
        if (end) note(decisions, std::to_string(i) + ":" + Words(*end));
    }
    EXPECT_EQ(decisions, c.decisions);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(told, c.told);
}

// The window: one round, and the search ends once what it started has ended.
INSTANTIATE_TEST_SUITE_P(
    Window, SearchTrackerTest,
    ::testing::Values(
        TrackerCase{"nobodyAnsweredAsksTheHost", Rounds::One, {Found("", "")}, "0:failed:notfound:ufw"},
        TrackerCase{
            "thePinRefused", Rounds::One, {Found("A", "r"), Ours('A', R::PinRefused)}, "1:failed:pin", "A", "A:pin"},
        TrackerCase{"waitsForEveryRun",
                    Rounds::One,
                    {Found("AB", "rr"), Ours('A', R::PinRefused), Ours('B', R::Locked, 600)},
                    "2:failed:locked:600",
                    "AB",
                    "A:pin B:locked"},
        TrackerCase{"pairedThenAProfile",
                    Rounds::One,
                    {Found("A", "r"), Ours('A', R::Paired), Profiles(true)},
                    "2:partner",
                    "A"},
        TrackerCase{"pairedWithoutAProfile",
                    Rounds::One,
                    {Found("A", "r"), Ours('A', R::Paired), Profiles(false)},
                    "2:failed:noanswer",
                    "A"},
        TrackerCase{"noProfileBeforeItsPairingOutcome",
                    Rounds::One,
                    {Found("A", "r"), Profiles(false), Ours('A', R::Paired)},
                    "2:failed:noanswer",
                    "A"},
        TrackerCase{"waitsForThePairedOnesProfiles",
                    Rounds::One,
                    {Found("AB", "rr"), Ours('A', R::Paired), Ours('B', R::PinRefused)},
                    "",
                    "AB",
                    "B:pin"},
        TrackerCase{"answeredTwiceAskedOnce",
                    Rounds::One,
                    {Found("AA", "rr"), Ours('A', R::Version)},
                    "1:failed:version",
                    "A",
                    "A:version"},
        TrackerCase{
            "ourRunsUsedUp", Rounds::One, {Found("A", "r"), Ours('A', R::Locked)}, "1:failed:usedup", "A", "A:locked"},
        // Asked for a manager paired or pairing already, the framework
        // starts no run and reports nothing: nothing to wait for.
        TrackerCase{"aRequestThatStartedNothing", Rounds::One, {Found("A", "n")}, "0:failed:noanswer", "A"},
        TrackerCase{"partnerPairedWithUsBeforeItWasAsked",
                    Rounds::One,
                    {Theirs('A', R::Paired), Profiles(false), Found("A", "p")},
                    "2:failed:noanswer",
                    "A"},
        TrackerCase{"partnerPairedWithUsBeforeItsOutcomeCame",
                    Rounds::One,
                    {Found("A", "p"), Theirs('A', R::Paired), Profiles(false)},
                    "2:failed:noanswer",
                    "A"},
        TrackerCase{"partnerPairedWithUsAndBringsAProfile",
                    Rounds::One,
                    {Theirs('A', R::Paired), Found("A", "p"), Profiles(true)},
                    "2:partner",
                    "A"},
        // Its run, answered here, stands for ours: ours then ends paired
        // too, with no profile discovery of its own.
        TrackerCase{"theirRunStandsForOurs",
                    Rounds::One,
                    {Found("A", "r"), Theirs('A', R::Paired), Ours('A', R::Paired), Profiles(false)},
                    "3:failed:noanswer",
                    "A"},
        TrackerCase{"ourRunEndingLateAfterTheirsChangesNothing",
                    Rounds::One,
                    {Found("A", "r"), Theirs('A', R::Paired), Ours('A', R::NoAnswer), Profiles(true)},
                    "3:partner",
                    "A",
                    "A:timeout"},
        TrackerCase{"aPartnerNobodyFoundIsAsGood",
                    Rounds::One,
                    {Found("A", "r"), Theirs('B', R::Paired), Ours('A', R::NoAnswer), Profiles(true)},
                    "3:partner",
                    "A",
                    "A:timeout"},
        TrackerCase{"theirFailedRunsDoNotCount",
                    Rounds::One,
                    {Found("A", "r"), Theirs('A', R::PinRefused), Ours('A', R::NoAnswer)},
                    "2:failed:noanswer",
                    "A",
                    "A:pin A:timeout"},
        TrackerCase{"oneLinePerSearch",
                    Rounds::One,
                    {Found("A", "r"), Ours('A', R::NoAnswer), Theirs('B', R::Paired), Profiles(false), Profiles(true)},
                    "1:failed:noanswer",
                    "A",
                    "A:timeout"},
        TrackerCase{"aNewSearchStartsAfresh",
                    Rounds::One,
                    {Found("A", "r"), Ours('A', R::PinRefused), Started(), Found("", "")},
                    "1:failed:pin 3:failed:notfound:ufw",
                    "A",
                    "A:pin"},
        TrackerCase{"aRunOfTheLastSearchStillReports",
                    Rounds::One,
                    {Found("A", "r"), Started(), Found("A", "r"), Ours('A', R::Version)},
                    "3:failed:version",
                    "AA",
                    "A:version"}),
    [](const ::testing::TestParamInfo<TrackerCase>& info) { return std::string(info.param.name); });

// The peer: it searches again until a partner turns up or its time is up.
INSTANTIATE_TEST_SUITE_P(
    Peer, SearchTrackerTest,
    ::testing::Values(
        TrackerCase{"refusedForGoodEndsAtOnce",
                    Rounds::UntilPartner,
                    {Found("A", "r"), Ours('A', R::PinRefused)},
                    "1:failed:pin",
                    "A",
                    "A:pin"},
        TrackerCase{"everyoneRefusedForGood",
                    Rounds::UntilPartner,
                    {Found("AB", "rr"), Ours('A', R::Version), Ours('B', R::PinRefused)},
                    "2:failed:pin",
                    "AB",
                    "A:version B:pin"},
        TrackerCase{"refusedForAWhileIsAskedAgain",
                    Rounds::UntilPartner,
                    {Found("A", "r"), Ours('A', R::Busy, 1), Found("A", "r"), Ours('A', R::Paired), Profiles(true)},
                    "4:partner",
                    "AA",
                    "A:busy"},
        TrackerCase{"refusedForGoodIsNotAskedAgain",
                    Rounds::UntilPartner,
                    {Found("AB", "rr"), Ours('A', R::PinRefused), Ours('B', R::NoAnswer), Found("AB", "rr"), TimeUp()},
                    "4:failed:noanswer",
                    "ABB",
                    "A:pin B:timeout"},
        TrackerCase{"runsUnderWayOrPairedAreNotAskedAgain",
                    Rounds::UntilPartner,
                    {Found("AB", "rp"), Found("AB", "rr")},
                    "",
                    "AB"},
        TrackerCase{"aPairingKeepsItOpenUntilTimeUp",
                    Rounds::UntilPartner,
                    {Found("A", "r"), Ours('A', R::Paired), Profiles(false), TimeUp()},
                    "3:failed:noanswer",
                    "A"},
        TrackerCase{"timeUpWithNobodyAsksTheHost",
                    Rounds::UntilPartner,
                    {Found("", ""), Found("", ""), TimeUp()},
                    "2:failed:notfound:ufw"},
        TrackerCase{"timeUpAfterAPartnerSaysNothing",
                    Rounds::UntilPartner,
                    {Found("A", "r"), Ours('A', R::Paired), Profiles(true), TimeUp()},
                    "2:partner",
                    "A"},
        // Both asked at once: its request was refused because ours with it
        // was under way, and ours paired. Only a refusal without a run of
        // ours, or after it, says how a pairing went.
        TrackerCase{"aDuplicateRefusedWhileOursPairsIsNoFailure",
                    Rounds::UntilPartner,
                    {Found("A", "r"), Theirs('A', R::Busy, 1), Ours('A', R::Paired), Profiles(true)},
                    "3:partner",
                    "A"},
        TrackerCase{"aDuplicateRefusedIsToldWhenOursFailsToo",
                    Rounds::UntilPartner,
                    {Found("A", "r"), Theirs('A', R::Busy, 1), Ours('A', R::PinRefused)},
                    "2:failed:pin",
                    "A",
                    "A:busy A:pin"},
        TrackerCase{"aRefusalWithoutARunOfOursIsAFailure",
                    Rounds::UntilPartner,
                    {Theirs('A', R::Busy, 1), Found("A", "r"), Ours('A', R::NoAnswer), Theirs('A', R::PinRefused)},
                    "",
                    "A",
                    "A:busy A:timeout A:pin"}),
    [](const ::testing::TestParamInfo<TrackerCase>& info) { return std::string(info.param.name); });

}  // namespace

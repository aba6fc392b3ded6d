// The bookkeeping of a search, for the window's link manager and the
// headless peer alike: fed the search's events as they come, it decides once
// whether a partner turned up or why not. Each words the decision its own way.
#pragma once

#include "SearchFailure.h"

#include "tether/TetheringEvents.h"
#include "tether/TetheringTypes.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvinka {

struct SearchEnd {
    bool partnerFound = false;
    SearchFailureReason failure;  // without a partner
};

class SearchTracker {
public:
    enum class Rounds {
        // The window: a search ends once what its one round started has ended.
        One,
        // The peer: it searches again until a partner turns up or its time is
        // up. A manager that failed for a while is asked again, one that
        // refused for good is not; once every manager found has, it ends sooner.
        UntilPartner
    };
    // host: asked only when nobody answered, as WhySearchFailed does.
    SearchTracker(Rounds rounds, HostConditions host);

    // Pairs with a manager (PairManager) and tells how the pairing stands
    // right after (TTetheringManager::PairingState).
    using PairWith = std::function<TPairingState(const TTetheringManagerInfo&)>;
    // Given each outcome once it is known to be a failure to pair.
    using TellFailure = std::function<void(const TPairingOutcome&)>;

    // Every event returns the search's end on the one event that decided it,
    // and nothing before or after.

    // A new search: what the last one found and decided counts no more.
    void Started();
    // A search round ended with these managers of the product's text; each
    // that this search asks is paired with, in order.
    std::optional<SearchEnd> ManagersFound(const std::vector<TTetheringManagerInfo>& managers, const PairWith& pair);
    // A pairing outcome: of a run of ours, or of one the other manager asked
    // for. A failure of the latter while a run of ours with it is under way
    // (its request refused as a duplicate of ours) is told only if ours
    // fails too: ours says how the pairing went.
    std::optional<SearchEnd> PairingEnded(const TPairingOutcome& outcome, const TellFailure& tell = {});
    // A profile discovery after a pairing ended; any: a remote profile is there to take.
    std::optional<SearchEnd> ProfilesArrived(bool any);
    // The peer's time is up: what is still open ends now.
    std::optional<SearchEnd> TimeUp();

    // Managers of the product's text found by this search, in any round.
    std::size_t ManagersFoundCount() const { return found_.size(); }
    bool AnyPaired() const { return !paired_.empty(); }
    // Runs of ours that ended without a partner, and pairings that brought no profile.
    const std::vector<TPairingOutcome>& FailedRuns() const { return failedRuns_; }

private:
    bool MayAsk(const std::string& managerId) const;
    // A manager of the product's text answered, or paired with us.
    bool Answered() const;
    void MarkPaired(const std::string& managerId);
    std::optional<SearchEnd> Decide();
    std::optional<SearchEnd> Fail(const SearchFailureReason& why);

    const Rounds rounds_;
    const HostConditions host_;
    bool searched_ = false;  // a round has ended
    bool ended_ = false;
    std::set<std::string> found_;
    std::set<std::string> awaited_;  // runs of ours whose outcome the search waits for
    // Paired in either role, each bringing one profile discovery; those that
    // ended (one may be handed over before the pairing's outcome).
    std::set<std::string> paired_;
    std::size_t discoveriesEnded_ = 0;
    std::vector<TPairingOutcome> failedRuns_;
    std::map<std::string, TPairingOutcome> refusedForGood_;  // not asked again
    std::map<std::string, TPairingOutcome> heldBack_;        // theirs, until ours ends
};

}  // namespace zorvinka

// When a search has ended, and how: the one place that decides it.
#include "SearchTracker.h"

#include <utility>

namespace zorvinka {

namespace {

// Asked again, such a manager would only say the same.
bool RefusesForGood(TPairingResult result)
{
    return result == TPairingResult::PinRefused || result == TPairingResult::Locked ||
           result == TPairingResult::Version;
}

}  // namespace

SearchTracker::SearchTracker(Rounds rounds, HostConditions host) : rounds_(rounds), host_(std::move(host)) {}

void SearchTracker::Started()
{
    searched_ = false;
    ended_ = false;
    found_.clear();
    awaited_.clear();
    paired_.clear();
    discoveriesEnded_ = 0;
    failedRuns_.clear();
    refusedForGood_.clear();
    heldBack_.clear();
}

std::optional<SearchEnd> SearchTracker::ManagersFound(const std::vector<TTetheringManagerInfo>& managers,
                                                      const PairWith& pair)
{
    searched_ = true;
    std::set<std::string> listed;
    for (const TTetheringManagerInfo& info : managers) {
        const std::string& id = info.ManagerIdentifier;
        if (!listed.insert(id).second) continue;  // one answer counts once
        found_.insert(id);
        if (!MayAsk(id)) continue;
        switch (pair(info)) {
        case TPairingState::Running:
            // Ours, or one still under way from before: either reports.
            awaited_.insert(id);
            break;
        case TPairingState::Paired:
            // The other asked first; its run, answered here, stands for ours.
            MarkPaired(id);
            break;
        case TPairingState::None:
            // The request started nothing, so nothing will report.
            break;
        }
    }
    return Decide();
}

std::optional<SearchEnd> SearchTracker::PairingEnded(const TPairingOutcome& outcome, const TellFailure& tell)
{
    const auto told = [&tell](const TPairingOutcome& failed) {
        if (tell) tell(failed);
    };
    const std::string& id = outcome.RemoteManager.ManagerIdentifier;
    if (outcome.Result == TPairingResult::Paired) {
        // Whoever asked: a run of ours still under way ends paired too, or
        // says nothing new.
        heldBack_.erase(id);
        awaited_.erase(id);
        MarkPaired(id);
    } else if (!outcome.Initiator) {
        // Kept to one per manager: such requests can come at any rate.
        if (awaited_.contains(id))
            heldBack_.insert_or_assign(id, outcome);
        else
            told(outcome);
    } else {
        if (const auto held = heldBack_.find(id); held != heldBack_.end()) {
            told(held->second);
            heldBack_.erase(held);
        }
        told(outcome);
        if (awaited_.erase(id) > 0) {
            failedRuns_.push_back(outcome);
            if (RefusesForGood(outcome.Result)) refusedForGood_.insert_or_assign(id, outcome);
        }
    }
    return Decide();
}

std::optional<SearchEnd> SearchTracker::ProfilesArrived(bool any)
{
    ++discoveriesEnded_;
    if (any) {
        if (ended_) return std::nullopt;
        ended_ = true;
        return SearchEnd{true, {}};
    }
    failedRuns_.push_back({{}, true, TPairingResult::NoAnswer, 0, "no profile after the pairing"});
    return Decide();
}

std::optional<SearchEnd> SearchTracker::TimeUp()
{
    if (ended_) return std::nullopt;
    // Had every manager found refused for good, the search would have ended
    // with their reasons: some did not answer.
    return Fail(WhySearchFailed({}, Answered(), host_));
}

bool SearchTracker::MayAsk(const std::string& managerId) const
{
    if (rounds_ == Rounds::One) return true;
    return !awaited_.contains(managerId) && !paired_.contains(managerId) && !refusedForGood_.contains(managerId);
}

void SearchTracker::MarkPaired(const std::string& managerId) { paired_.insert(managerId); }

bool SearchTracker::Answered() const { return !found_.empty() || !paired_.empty() || !failedRuns_.empty(); }

std::optional<SearchEnd> SearchTracker::Decide()
{
    if (ended_ || !searched_ || !awaited_.empty()) return std::nullopt;
    if (rounds_ == Rounds::One) {
        // Counted, not matched by manager: a profile discovery says not whose
        // it was, and may be handed over before the pairing it followed.
        if (paired_.size() > discoveriesEnded_) return std::nullopt;
        return Fail(WhySearchFailed(failedRuns_, Answered(), host_));
    }
    // A pairing's profiles, or a later round, may still bring the partner.
    if (!paired_.empty() || found_.empty()) return std::nullopt;
    std::vector<TPairingOutcome> runs;
    for (const std::string& id : found_) {
        const auto it = refusedForGood_.find(id);
        if (it == refusedForGood_.end()) return std::nullopt;
        runs.push_back(it->second);
    }
    // Each refused for a reason of its own, so this host is never asked.
    return Fail(WhySearchFailed(runs, true, host_));
}

std::optional<SearchEnd> SearchTracker::Fail(const SearchFailureReason& why)
{
    ended_ = true;
    return SearchEnd{false, why};
}

}  // namespace zorvinka

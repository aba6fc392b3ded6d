/*
 * Carries events from the manager's threads to the application's handlers. A handler is copied
 * under mutex_ and called without it, so a slow one blocks nobody who needs that lock. The end of
 * a search and a shutdown each get a worker; pairing outcomes share one queue that a single worker
 * drains in order; the other events are raised from the calling thread. Beside the queue, our own
 * runs are counted per manager, and whatever delivers or drops an outcome must lower that count.
 */
#include "tether/internal/ManagerEvents.h"

#include "tether/internal/LocalManager.h"

namespace zorvinka::tether {

void ManagerEvents::AwaitedOutcomes::Add(const std::string& managerId)
{
    MutexLock lock(mutex_);
    // A count, not a flag: after two requests to the same manager the first outcome lowers 2 to 1,
    // and Has still answers true.
    ++byManager_[managerId];
}

void ManagerEvents::AwaitedOutcomes::Remove(const TPairingOutcome& outcome)
{
    // Runs we only answered are not counted, so their outcome must not use up the wait for a run
    // of ours with the same manager.
    if (!outcome.Initiator) return;
    MutexLock lock(mutex_);
    const auto it = byManager_.find(outcome.RemoteManager.ManagerIdentifier);
    if (it != byManager_.end() && --it->second <= 0) byManager_.erase(it);
}

bool ManagerEvents::AwaitedOutcomes::Has(const std::string& managerId) const
{
    MutexLock lock(mutex_);
    return byManager_.contains(managerId);
}

void ManagerEvents::AwaitedOutcomes::Clear()
{
    MutexLock lock(mutex_);
    byManager_.clear();
}

ManagerEvents::ManagerEvents(TObject* owner, std::shared_ptr<EventDispatcher> dispatcher, LinkLog log,
                             const LocalManager& local, TaskGroup& tasks,
                             std::function<std::shared_ptr<const void>()> lifeline)
    : owner_(owner), log_(log), local_(local), tasks_(tasks), lifeline_(std::move(lifeline)),
      handOver_(std::move(dispatcher), std::move(log))
{}

DeliveryResult ManagerEvents::Raise(std::function<void()> call)
{
    return handOver_.Deliver(local_.Synchronize(), std::move(call));
}

void ManagerEvents::OpenOutcomes()
{
    MutexLock lock(mutex_);
    open_ = true;
}

void ManagerEvents::CloseOutcomes()
{
    MutexLock lock(mutex_);
    open_ = false;
}

// Leaves outcomeWorker_ alone: a worker still running finds the queue empty and lowers the flag
// itself.
void ManagerEvents::ClearOutcomes()
{
    MutexLock lock(mutex_);
    outcomes_.clear();
    awaited_->Clear();
}

void ManagerEvents::PostEndManagers(std::vector<TTetheringManagerInfo> found)
{
    auto handler = HandlerOf(&Handlers::endManagers);
    if (!handler) return;
    TTetheringManagerInfoList list(std::move(found));
    // The task holds life so that this stays valid until the worker is done. The inner call copies
    // only the handler and its arguments, and so does not itself keep the manager alive.
    auto life = lifeline_();
    if (!life) return;
    auto* sender = owner_;
    if (!tasks_.Spawn([this, life, handler, list, sender] { Raise([=] { handler(sender, list); }); },
                      "the end of a manager search"))
        log_.Warning("a manager search ended, but its result cannot be reported");
}

void ManagerEvents::PostShutdown(const std::string& managerId)
{
    auto handler = HandlerOf(&Handlers::remoteShutdown);
    if (!handler) return;
    auto life = lifeline_();
    if (!life) return;
    auto* sender = owner_;
    auto id = managerId;
    if (!tasks_.Spawn([this, life, handler, sender, id] { Raise([=] { handler(sender, id); }); }, "a shutdown event"))
        log_.Warning("paired manager " + id + " shut down, but the event cannot be delivered");
}

void ManagerEvents::RaiseEndProfiles(std::vector<TTetheringProfileInfo> reported)
{
    auto handler = HandlerOf(&Handlers::endProfiles);
    if (!handler) return;
    TTetheringProfileInfoList list(std::move(reported));
    auto* sender = owner_;
    Raise([handler, list, sender] { handler(sender, list); });
}

void ManagerEvents::RaisePaired(const TTetheringManagerInfo& info)
{
    auto handler = HandlerOf(&Handlers::paired);
    if (!handler) return;
    auto* sender = owner_;
    Raise([handler, sender, info] { handler(sender, info); });
}

bool ManagerEvents::RaiseRequestPassword(const std::string& remote, const std::shared_ptr<std::string>& password)
{
    auto handler = HandlerOf(&Handlers::requestPassword);
    // Without a handler the caller goes on with the password it put in beforehand.
    if (!handler) return true;
    auto* sender = owner_;
    return Raise([handler, sender, remote, password] { handler(sender, remote, *password); }) !=
           DeliveryResult::Discarded;
}

void ManagerEvents::ReportOutcome(TPairingOutcome outcome)
{
    std::string line = std::string(outcome.Initiator ? "pairing with " : "pairing asked by ") +
                       outcome.RemoteManager.ManagerIdentifier + ": " + PairingResultWords(outcome.Result);
    if (!outcome.Reason.empty()) line += " (" + outcome.Reason + ")";
    if (outcome.RetryAfterSeconds > 0) line += ", retry after " + std::to_string(outcome.RetryAfterSeconds) + " s";
    if (outcome.Result == TPairingResult::Paired)
        log_.Debug(line);
    else if (outcome.Initiator)
        log_.Warning(line);
    else  // refusals of what others ask can come at any rate
        log_.Throttled("pairing.answered", TLogLevel::Warning, line);

    {
        MutexLock lock(mutex_);
        // The line is logged, but no event will follow, so the wait has to end here or
        // OutcomeAwaited would stay true.
        if (!handlers_.pairingOutcome || !open_) return awaited_->Remove(outcome);
        // Bounded: pairing requests that are refused can arrive at any rate.
        if (outcomes_.size() >= 64) {
            log_.Throttled("pairing.outcomes", TLogLevel::Warning,
                           "a pairing outcome was not reported: 64 are waiting for the GUI thread already");
            return awaited_->Remove(outcome);
        }
        outcomes_.push_back(std::move(outcome));
        // Whoever finds the flag down starts the worker. A running one lowers it only under this
        // lock and with the queue empty, so what was just pushed is still taken care of.
        if (std::exchange(outcomeWorker_, true)) return;
    }
    auto life = lifeline_();
    if (life && tasks_.Spawn([this, life] { DeliverOutcomes(); }, "pairing outcome events")) return;
    // No worker came up. Others may have queued outcomes meanwhile and left them to this one, so
    // the whole queue is dropped, and the lowered flag lets the next report try again.
    MutexLock lock(mutex_);
    outcomeWorker_ = false;
    for (const auto& dropped : outcomes_) awaited_->Remove(dropped);
    outcomes_.clear();
}

void ManagerEvents::DeliverOutcomes()
{
    for (;;) {
        TPairingOutcome outcome;
        TPairingOutcomeEvent handler;
        {
            MutexLock lock(mutex_);
            if (outcomes_.empty()) {
                outcomeWorker_ = false;
                return;
            }
            outcome = std::move(outcomes_.front());
            outcomes_.pop_front();
            // Read anew for each outcome, so a handler replaced or cleared while outcomes wait
            // applies to those still queued.
            handler = handlers_.pairingOutcome;
        }
        if (!handler) {
            awaited_->Remove(outcome);
            continue;
        }
        auto* sender = owner_;
        // No longer awaited as the handler starts: what it asks sees the outcome as come.
        const auto handOver = [handler, sender, outcome, awaited = awaited_] {
            awaited->Remove(outcome);
            handler(sender, outcome);
        };
        if (Raise(handOver) == DeliveryResult::Discarded) {
            // Lowering the flag in the same locked step that empties the queue leaves no outcome
            // behind without a worker.
            MutexLock lock(mutex_);
            awaited_->Remove(outcome);
            for (const auto& dropped : outcomes_) awaited_->Remove(dropped);
            outcomes_.clear();
            outcomeWorker_ = false;
            return;
        }
    }
}

}  // namespace zorvinka::tether

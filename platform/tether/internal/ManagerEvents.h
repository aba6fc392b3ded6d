// A manager's events: the handlers, the hand-over to the GUI thread, and
// the outcomes of pairing runs waiting for their event. What the discovery
// or listener thread raises goes out on a worker, so neither ever waits for
// the GUI thread; what a worker raises, that worker waits for.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tether/internal/EventHandOver.h"
#include "tether/LinkLog.h"
#include "tether/internal/TaskGroup.h"
#include "tether/TetheringEvents.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class LocalManager;

class ManagerEvents {
public:
    struct Handlers {
        TEndManagersDiscoveryEvent endManagers;
        TEndProfilesDiscoveryEvent endProfiles;
        TRequestManagerPasswordEvent requestPassword;
        TTetheringRemoteManagerShutdownEvent remoteShutdown;
        TManagerPairedEvent paired;
        TPairingOutcomeEvent pairingOutcome;
    };
    // lifeline: the manager while it lives, held by every worker spawned here.
    ManagerEvents(TObject* owner, std::shared_ptr<EventDispatcher> dispatcher, LinkLog log, const LocalManager& local,
                  TaskGroup& tasks, std::function<std::shared_ptr<const void>()> lifeline);

    template <class F>
    void UpdateHandlers(F&& f) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        f(handlers_);
    }

    // Start and stop: nothing more reaches a handler once cancelled, and
    // every thread waiting for the GUI thread goes free. Outcomes are taken
    // only while open.
    void Reopen() { handOver_.Reopen(); }
    void Cancel() { handOver_.Cancel(); }
    void OpenOutcomes() EXCLUDES(mutex_);
    void CloseOutcomes() EXCLUDES(mutex_);
    void ClearOutcomes() EXCLUDES(mutex_);  // their events could no longer reach anyone

    // Never block the caller.
    void PostEndManagers(std::vector<TTetheringManagerInfo> found) EXCLUDES(mutex_);
    void PostShutdown(const std::string& managerId) EXCLUDES(mutex_);
    // Every pairing run ends here: one diagnostic line, and the outcome
    // queued for its event (64 at most).
    void ReportOutcome(TPairingOutcome outcome) EXCLUDES(mutex_);
    // A run of ours with the manager whose outcome is to come: awaited from
    // the request until its event has reached the handler, or was dropped.
    void AwaitOutcome(const std::string& managerId) { awaited_->Add(managerId); }
    bool OutcomeAwaited(const std::string& managerId) const { return awaited_->Has(managerId); }

    // On a worker, which waits for the handler.
    void RaiseEndProfiles(std::vector<TTetheringProfileInfo> reported) EXCLUDES(mutex_);
    void RaisePaired(const TTetheringManagerInfo& info) EXCLUDES(mutex_);
    // False when the manager stopped while the event waited.
    bool RaiseRequestPassword(const std::string& remote, const std::shared_ptr<std::string>& password) EXCLUDES(mutex_);

private:
    // Shared with the calls that hand outcomes over: one may still run on the
    // GUI thread after a tear-down let the manager go.
    class AwaitedOutcomes {
    public:
        void Add(const std::string& managerId) EXCLUDES(mutex_);
        void Remove(const TPairingOutcome& outcome) EXCLUDES(mutex_);  // of ours only
        bool Has(const std::string& managerId) const EXCLUDES(mutex_);
        void Clear() EXCLUDES(mutex_);

    private:
        mutable Mutex mutex_;
        std::map<std::string, int> byManager_ GUARDED_BY(mutex_);
    };

    template <class H>
    H HandlerOf(H Handlers::*which) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        return handlers_.*which;
    }
    DeliveryResult Raise(std::function<void()> call);
    void DeliverOutcomes() EXCLUDES(mutex_);  // a worker: hands the queued outcomes over, in order

    TObject* const owner_;
    const LinkLog log_;
    const LocalManager& local_;
    TaskGroup& tasks_;
    const std::function<std::shared_ptr<const void>()> lifeline_;
    EventHandOver handOver_;

    Mutex mutex_;
    Handlers handlers_ GUARDED_BY(mutex_);
    std::deque<TPairingOutcome> outcomes_ GUARDED_BY(mutex_);
    const std::shared_ptr<AwaitedOutcomes> awaited_ = std::make_shared<AwaitedOutcomes>();
    bool outcomeWorker_ GUARDED_BY(mutex_) = false;
    bool open_ GUARDED_BY(mutex_) = false;
};

}  // namespace zorvinka::tether

// Pairing runs this manager starts (PairManager): a queue, a few runs at
// once, a budget of failed runs for the manager's whole life, and the
// initiator's side of the pairing protocol, each run on a worker. Runs the
// other manager asks for at the same time are arbitrated by the directory.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tether/internal/Channel.h"
#include "tether/LinkLog.h"
#include "tether/internal/PairingBudget.h"
#include "tether/internal/PeerDirectory.h"
#include "tether/TetheringEvents.h"
#include "tether/TetheringSettings.h"
#include "tether/ThreadSafety.h"
#include "tether/internal/crypto/SecretBytes.h"

namespace zorvinka::tether {

class Dialer;
class LinkSupervisor;
class LocalManager;
class ManagerEvents;
class TaskGroup;

class PairingInitiator {
public:
    struct Parts {
        const LocalManager& local;
        PeerDirectory& directory;
        ManagerEvents& events;
        Dialer& dialer;
        LinkSupervisor& supervisor;
        TaskGroup& tasks;
    };
    using PairedCallback = std::function<void(const TTetheringManagerInfo&, crypto::SecretBytes)>;
    // lifeline: the manager while it lives, held by every run. onPaired
    // follows a run that paired, on its worker.
    PairingInitiator(const TetheringSettings& settings, LinkLog log, Parts parts,
                     std::function<std::shared_ptr<const void>()> lifeline, PairedCallback onPaired);

    // Returns at once; the outcome comes as an event.
    void Request(const TTetheringManagerInfo& info) EXCLUDES(mutex_);
    void Open() EXCLUDES(mutex_);
    void Close() EXCLUDES(mutex_);  // no queued run starts any more
    void Clear() EXCLUDES(mutex_);

private:
    void Worker() EXCLUDES(mutex_);  // runs queued requests until none is left
    void LeaveWorker() EXCLUDES(mutex_);
    void Run(TTetheringManagerInfo info);
    // One connection's pairing run; keyed when it paired. answered: it ended
    // because a run the other manager asked for paired us instead.
    TPairingOutcome Attempt(const TTetheringManagerInfo& info, const std::string& password, bool& answered);
    // The hellos, then the exchange, on a connection to info.
    TPairingOutcome Exchange(Channel& ch, const TTetheringManagerInfo& info, const std::string& password,
                             Clock::time_point deadline, bool& answered);
    TPairingOutcome RunPake(Channel& ch, const TTetheringManagerInfo& info, const std::string& password,
                            const Bytes& sid, Clock::time_point deadline);
    // Waits for our turn with info; an outcome when the run ends there.
    std::optional<TPairingOutcome> TakeTurn(const TTetheringManagerInfo& info, OwnRun next, Clock::time_point deadline,
                                            bool& answered);

    const TetheringSettings& settings_;
    const LinkLog log_;
    const Parts parts_;
    const std::function<std::shared_ptr<const void>()> lifeline_;
    const PairedCallback onPaired_;
    PairingBudget budget_;  // failed runs, for the manager's whole life

    // Taken before the directory's lock where both are held.
    Mutex mutex_;
    std::deque<TTetheringManagerInfo> queue_ GUARDED_BY(mutex_);  // requests not yet started
    std::size_t workers_ GUARDED_BY(mutex_) = 0;
    bool open_ GUARDED_BY(mutex_) = false;
};

}  // namespace zorvinka::tether

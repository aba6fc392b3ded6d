// The state and threads behind TTetheringManager: settings, identity, the
// paired managers and their keys, remote profiles, the adapters (discovery
// and listener), open connections, workers and the event hand-over. Profiles
// and worker threads hold it by shared_ptr, so it outlives the facade until
// the last of them lets go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tether/Channel.h"
#include "tether/ConnectionListener.h"
#include "tether/DiscoveryService.h"
#include "tether/EventHandOver.h"
#include "tether/LinkLog.h"
#include "tether/PairingBudget.h"
#include "tether/TTetheringManager.h"
#include "tether/TaskGroup.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "tether/WireFormat.h"
#include "tether/crypto/SecretBytes.h"

namespace zorvinka::tether {

class ProfileCore;

std::string NewIdentifier();  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", random

class ManagerCore : public std::enable_shared_from_this<ManagerCore> {
    friend class AnsweringHandshake;  // the answering side of connections, on the listener's thread

public:
    ManagerCore(TObject* owner, TetheringSettings settings);
    ~ManagerCore();

    const TetheringSettings& Settings() const { return settings_; }
    const LinkLog& Log() const { return log_; }
    const std::string& Identifier() const { return id_; }

    std::string Text() const;
    void SetText(const std::string& v);
    std::string Password() const;
    void SetPassword(const std::string& v);
    bool Synchronize() const;
    void SetSynchronize(bool v);
    bool Enabled() const;
    void SetEnabled(bool v);
    std::string AllowedAdapters() const;
    void SetAllowedAdapters(const std::string& v);
    std::uint16_t ListeningPort() const;

    TTetheringManagerInfoList& Paired() { return paired_; }
    TTetheringProfileInfoList& RemoteProfiles() { return remoteProfiles_; }

    void DiscoverManagers(const std::string& target);
    void PairManager(const TTetheringManagerInfo& info);
    void UnPairManager(const TTetheringManagerInfo& info);

    struct Handlers {
        TEndManagersDiscoveryEvent endManagers;
        TEndProfilesDiscoveryEvent endProfiles;
        TRequestManagerPasswordEvent requestPassword;
        TTetheringRemoteManagerShutdownEvent remoteShutdown;
        TManagerPairedEvent paired;
        TPairingOutcomeEvent pairingOutcome;
    };
    template <class F>
    void UpdateHandlers(F&& f)
    {
        std::lock_guard lock(handlerMutex_);
        f(handlers_);
    }

    // Profiles.
    void RegisterProfile(const std::shared_ptr<ProfileCore>& profile);
    void UnregisterProfile(const std::shared_ptr<ProfileCore>& profile);
    // Release of the facade: stop, then let the profiles go.
    void Release();

    // For profiles: connections to remote managers.
    bool KnowsManager(const std::string& managerId) const;
    bool KnowsProfile(const TTetheringProfileInfo& p) const;
    // Opens an authenticated, sealed connection; null when the manager is not
    // paired or the attempt failed or was refused, with the reason in why.
    std::shared_ptr<Channel> OpenChannel(const std::string& managerId, ConnectionPurpose purpose,
                                         Clock::time_point connectDeadline, Clock::time_point deadline,
                                         std::string& why);
    void TrackChannel(const std::shared_ptr<Channel>& channel);
    std::shared_ptr<EventDispatcher> Dispatcher() const { return settings_.dispatcher; }
    PairingBudget& PairingFailures() const { return *budget_; }
    // A worker thread from the manager's bounded set; false when none is
    // free (the refusal is logged).
    [[nodiscard]] bool SpawnWorker(std::function<void()> work, std::string_view what)
    {
        return tasks_.Spawn(std::move(work), what);
    }

private:
    bool StartAdapters();  // with mutex_ not held
    void StopAdapters(bool announce);
    bool EnsureStarted();

    DeliveryResult Raise(std::function<void()> call);
    void RaiseEndProfiles(std::vector<TTetheringProfileInfo> reported);

    // Workers.
    void PairingWorker();  // runs queued PairManager requests until none is left
    void PairAsInitiator(TTetheringManagerInfo info);
    // One connection's pairing run; keyed when it paired. answered: it ended
    // because a run the other manager asked for paired us instead.
    TPairingOutcome PairingAttempt(const TTetheringManagerInfo& info, const std::string& password, bool& answered);

    // Two managers pair by one run at a time, or each could keep another
    // key. How far our own run with a manager got:
    enum class OwnRun {
        Waiting,    // not asking: queued, at the password event, or between attempts
        Asked,      // our hello is out, no answer yet
        Exchanging  // answered: CPace under way
    };
    enum class Turn {
        Ours,
        PairedMeanwhile,  // by a run the other manager asked for
        Stopped,
        TimedOut
    };
    // An own run's next step: waits while we answer a run that managerId
    // asked for, then moves to next unless that one paired us.
    Turn AwaitTurn(const std::string& managerId, OwnRun next, Clock::time_point until);
    // Waits out a Busy refusal; false when stopping.
    bool WaitOutRefusal(const std::string& managerId, Clock::time_point until);
    // On the listener's thread, for a pairing hello from asker: false when
    // it must be refused as busy; otherwise counted as answered until
    // EndAnswering or PairedByAnswer. All three take mutex_ and never wait.
    bool BeginAnswering(const std::string& asker);
    void EndAnswering(const std::string& asker);
    void PairedByAnswer(const TTetheringManagerInfo& asker, crypto::SecretBytes key);
    // After the channel handshake, on a worker: the one request of a control
    // connection, or the resources of a profile connection.
    void ServeAuthenticated(const std::shared_ptr<Channel>& ch, const HelloMessage& hello, ConnectionTicket place);
    void RunProfileDiscovery(const TTetheringManagerInfo& info);
    void OnPaired(const TTetheringManagerInfo& info, crypto::SecretBytes key);
    // Every pairing run ends here: one diagnostic line, and the outcome
    // queued for its event. Never blocks, so the listener's thread may call it.
    void ReportOutcome(TPairingOutcome outcome);
    void DeliverOutcomes();  // a worker: hands the queued outcomes over, in order
    // On the discovery thread: true when the notice is authentic, which
    // then ends the pairing and queues the event; any other notice changes
    // nothing and costs nothing further.
    bool OnShutdownNotice(const ShutdownNotice& notice);
    void ForgetUnusedManagers(std::size_t room);  // with mutex_ held
    void KeepAliveLoop();
    bool WaitStopped(Clock::time_point until);  // true when stopping

    HelloMessage MakeHello(ConnectionPurpose purpose, const std::string& to) const;
    std::vector<ProfileRecord> LocalProfiles() const;
    std::vector<std::shared_ptr<ProfileCore>> ProfilesSnapshot() const;

    TObject* owner_;
    const TetheringSettings settings_;
    const LinkLog log_;
    const std::string id_;
    const std::string name_;
    const std::shared_ptr<PairingBudget> budget_;  // runs we answer; shared with the process's other managers
    PairingBudget initiatorBudget_;                // runs this manager starts, for its whole life
    SourceRetryDelays retryDelays_;

    mutable std::mutex mutex_;
    std::string text_;
    std::string password_;
    bool synchronize_ = true;
    bool enabled_ = true;
    bool running_ = false;
    std::string adapters_ = "Network";
    std::map<std::string, crypto::SecretBytes> keys_;     // pairing keys by manager
    std::map<std::string, TTetheringManagerInfo> known_;  // how to reach managers
    std::map<std::string, OwnRun> pairing_;               // pairings in progress or waiting
    std::map<std::string, int> answering_;                // runs others asked for, past their hello
    // With mutex_: answering_ lost an entry or the manager stopped. Only own
    // runs wait on it; the listener's thread never does.
    std::condition_variable pairingTurn_;
    std::deque<TTetheringManagerInfo> pairQueue_;  // PairManager requests not yet started
    std::size_t pairWorkers_ = 0;
    std::deque<TPairingOutcome> outcomes_;  // waiting for their event
    bool outcomeWorker_ = false;
    std::vector<std::shared_ptr<ProfileCore>> profiles_;

    std::mutex lifecycle_;  // serialises start and stop
    std::mutex handlerMutex_;
    Handlers handlers_;

    TTetheringManagerInfoList paired_;
    TTetheringProfileInfoList remoteProfiles_;

    EventHandOver handOver_;
    TaskGroup tasks_;
    std::mutex adaptersMutex_;
    std::unique_ptr<DiscoveryService> discovery_;
    std::unique_ptr<ConnectionListener> listener_;
    std::atomic<std::uint16_t> port_{0};

    std::mutex channelMutex_;
    std::vector<std::weak_ptr<Channel>> channels_;

    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
    std::thread keepAlive_;
    WakePipe stopPipe_;  // readable while stopping: aborts pending connects
};

}  // namespace zorvinka::tether

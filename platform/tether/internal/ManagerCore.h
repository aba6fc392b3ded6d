// The state and threads behind TTetheringManager, wired from parts with one
// job each (docs/conventions.md has the map): this class starts and stops
// them, in order, and forwards the facade's calls. Profiles and worker
// threads hold it by shared_ptr, so it outlives the facade until the last of
// them lets go.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tether/internal/AnsweringHandshake.h"
#include "tether/internal/ControlRequests.h"
#include "tether/internal/Dialer.h"
#include "tether/LinkLog.h"
#include "tether/internal/LinkSupervisor.h"
#include "tether/internal/LocalManager.h"
#include "tether/internal/ManagerEvents.h"
#include "tether/internal/PairingBudget.h"
#include "tether/internal/PairingInitiator.h"
#include "tether/internal/PeerDirectory.h"
#include "tether/internal/ProfileHost.h"
#include "tether/internal/ProfileRegistry.h"
#include "tether/internal/TaskGroup.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class ManagerCore : public std::enable_shared_from_this<ManagerCore>, public ProfileHost, private AnsweringContext {
public:
    ManagerCore(TObject* owner, TetheringSettings settings);
    ~ManagerCore() override;

    const TetheringSettings& Settings() const override { return settings_; }
    const LinkLog& Log() const override { return log_; }
    const std::string& Identifier() const override { return local_.Identifier(); }

    std::string Text() const { return local_.Text(); }
    void SetText(const std::string& v) { local_.SetText(v); }
    std::string Password() const { return local_.Password(); }
    void SetPassword(const std::string& v) { local_.SetPassword(v); }
    bool Synchronize() const { return local_.Synchronize(); }
    void SetSynchronize(bool v) { local_.SetSynchronize(v); }
    bool Enabled() const override { return local_.CurrentState().enabled; }
    void SetEnabled(bool v) EXCLUDES(lifecycle_);
    std::string AllowedAdapters() const { return local_.AllowedAdapters(); }
    void SetAllowedAdapters(const std::string& v);
    std::uint16_t ListeningPort() const { return local_.Port(); }
    // For diagnostics and the benchmarks: unicast datagrams of the searches'
    // sweeps since discovery last started.
    std::uint64_t SweepDatagramsSent() const { return local_.SweepDatagramsSent(); }

    TTetheringManagerInfoList& Paired() { return directory_.Paired(); }
    TTetheringProfileInfoList& RemoteProfiles() { return directory_.RemoteProfiles(); }

    void DiscoverManagers(const std::string& target);
    void PairManager(const TTetheringManagerInfo& info);
    TPairingState PairingState(const std::string& managerId) const;
    void UnPairManager(const TTetheringManagerInfo& info) { control_.Unpair(info); }

    template <class F>
    void UpdateHandlers(F&& f)
    {
        events_.UpdateHandlers(std::forward<F>(f));
    }

    // Release of the facade: stop, then let the profiles go.
    void Release();

    // For profiles.
    void RegisterProfile(const std::shared_ptr<ProfileCore>& profile) override;
    void UnregisterProfile(const std::shared_ptr<ProfileCore>& profile) override { profiles_.Remove(profile); }
    std::shared_ptr<EventDispatcher> Dispatcher() const override { return settings_.dispatcher; }
    bool KnowsManager(const std::string& managerId) const override { return directory_.Knows(managerId); }
    bool KnowsProfile(const TTetheringProfileInfo& p) const override { return directory_.KnowsProfile(p); }
    common::Result<std::shared_ptr<Channel>> OpenChannel(const std::string& managerId, ConnectionPurpose purpose,
                                                         Clock::time_point connectDeadline,
                                                         Clock::time_point deadline) override
    {
        return dialer_.OpenChannel(managerId, purpose, connectDeadline, deadline);
    }
    [[nodiscard]] bool SpawnWorker(std::function<void()> work, std::string_view what) override
    {
        return tasks_.Spawn(std::move(work), what);
    }
    PairingBudget& PairingFailures() const { return *budget_; }

private:
    bool StartAdapters() REQUIRES(lifecycle_);
    void StopAdapters(bool announce) REQUIRES(lifecycle_);
    bool EnsureStarted() EXCLUDES(lifecycle_);
    DiscoveryService::Callbacks DiscoveryCallbacks();
    void OnPaired(const TTetheringManagerInfo& info, crypto::SecretBytes key);
    std::shared_ptr<const void> Lifeline();

    // For the answering side of connections, on the listener's thread.
    const LocalManager& Local() const override { return local_; }
    PeerDirectory& Directory() override { return directory_; }
    PairingBudget& AnswerBudget() override { return *budget_; }
    SourceRetryDelays& RetryDelays() override { return retryDelays_; }
    void ReportOutcome(TPairingOutcome outcome) override { events_.ReportOutcome(std::move(outcome)); }
    void DiscoverProfilesLater(const TTetheringManagerInfo& info, crypto::SecretBytes key) override;
    void ServeLater(std::shared_ptr<Channel> ch, HelloMessage hello, ConnectionTicket ticket) override;

    const TetheringSettings settings_;
    const LinkLog log_;
    const std::shared_ptr<PairingBudget> budget_;  // runs we answer; shared with the process's other managers
    SourceRetryDelays retryDelays_;

    // Declared in the order they are built; each refers only to those above it.
    LocalManager local_;
    PeerDirectory directory_;
    ProfileRegistry profiles_;
    TaskGroup tasks_;
    ManagerEvents events_;
    LinkSupervisor supervisor_;
    Dialer dialer_;
    ControlRequests control_;
    PairingInitiator initiator_;

    // Serialises start and stop. Taken first: every part's lock nests inside it.
    Mutex lifecycle_;
};

}  // namespace zorvinka::tether

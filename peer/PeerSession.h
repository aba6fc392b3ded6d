// One run of the peer: a tethering manager with one application profile,
// driven by one of two roles, ListeningPeer (the mobile side) or
// DiscoveringPeer (the desktop's part). This base owns what both share: the
// inbox, the manager and profile with their event handlers, the deadline and
// its watchdog. Framework events arrive on the dispatcher thread; they only
// record what happened, and the main thread does everything that blocks
// (Connect, the sends).
#pragma once

#include "Inbox.h"
#include "PeerOptions.h"

#include "tether/TTetheringManager.h"
#include "tether/TetheringTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvinka::tether {
class ThreadEventLoop;
struct TetheringSettings;
}  // namespace zorvinka::tether
class TTetheringManager;
class TTetheringAppProfile;

namespace zorvinka::peer {

class PeerSession {
public:
    virtual ~PeerSession();
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // The process's exit status.
    int Run();

    // From any thread (the signal thread): finish as soon as possible.
    void RequestStop();

protected:
    using Clock = std::chrono::steady_clock;

    explicit PeerSession(PeerOptions options);

    // The role's part of the run, on the main thread once the manager is up;
    // the process's exit status.
    virtual int Serve() = 0;

    // The start's hooks, on the main thread: the profile before it joins
    // the manager, so that no event finds a handler missing; then once
    // "ready" is out.
    virtual void ProfileMade(TTetheringAppProfile&) {}
    virtual void Ready() {}

    // Framework events, on the dispatcher thread.
    virtual void OnEndManagersDiscovery(const TTetheringManagerInfoList&) {}
    virtual void OnPairingOutcome(const TPairingOutcome& outcome) = 0;
    // With the lock held.
    virtual void ManagerPaired(const std::string&) {}
    virtual void ProfilesKnown(const std::vector<TTetheringProfileInfo>& profiles) = 0;

    // The error line on stdout and stderr; returns the exit status 1.
    int Fail(const std::string& reason);
    // The "pair_failed" line of a run that did not pair.
    static void TellPairingFailed(const TPairingOutcome& outcome);
    bool PastDeadline() const;
    // The --timeout as the lines say it ("1.5 s").
    std::string TimeoutText() const;
    // A condition wait on changed_ that ends by until at the latest; without
    // until, only once wake holds.
    template <class Predicate>
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> until, Predicate wake)
    {
        if (until)
            changed_.wait_until(lock, *until, wake);
        else
            changed_.wait(lock, wake);
    }
    // Idempotent. A role calls it from its own destructor too: the manager's
    // handlers call into the role, so the manager must go first.
    void ShutDown();

    const PeerOptions options_;
    const std::optional<Clock::time_point> deadline_;
    std::unique_ptr<TTetheringManager> manager_;
    std::unique_ptr<TTetheringAppProfile> profile_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool stopRequested_ = false;
    std::uint64_t received_ = 0;
    Clock::time_point lastActivity_;

private:
    void Start();
    void OpenInbox();
    tether::TetheringSettings Settings() const;
    void MakeManager(const tether::TetheringSettings& settings);
    void MakeProfile();
    // Ends the process when a run is stuck past its deadline.
    std::thread StartWatchdog();
    // An inbox this run made (no --inbox) goes again if nothing landed in it.
    void RemoveEmptyInbox();

    void OnManagerPaired(const TTetheringManagerInfo& manager);
    void OnEndProfilesDiscovery();
    void OnResourceReceived(const TRemoteResource& resource);

    std::unique_ptr<Inbox> inbox_;
    std::shared_ptr<tether::ThreadEventLoop> loop_;
    // Guarded by mutex_.
    bool finished_ = false;
    std::filesystem::path madeInbox_;
};

}  // namespace zorvinka::peer

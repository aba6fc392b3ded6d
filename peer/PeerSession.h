// One run of the peer: a tethering manager with one application profile,
// driven either as the listening partner (the mobile side) or as the
// discovering side (the desktop's part). Framework events arrive on the
// dispatcher thread; they only record what happened, and the main thread
// does everything that blocks (Connect, the sends).
#pragma once

#include "Inbox.h"
#include "PeerOptions.h"
#include "SearchTracker.h"

#include "tether/TTetheringManager.h"
#include "tether/TetheringTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zorvinka::tether {
class ThreadEventLoop;
}  // namespace zorvinka::tether
class TTetheringManager;
class TTetheringAppProfile;

namespace zorvinka::peer {

class PeerSession {
public:
    explicit PeerSession(PeerOptions options);
    ~PeerSession();
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // The process's exit status.
    int Run();

    // From any thread (the signal thread): finish as soon as possible.
    void RequestStop();

private:
    using Clock = std::chrono::steady_clock;

    void Start();
    void ShutDown();
    // An inbox this run made (no --inbox) goes again if nothing landed in it.
    void RemoveEmptyInbox();
    int RunListen();
    int RunDiscover();
    void PlayTo(const TTetheringProfileInfo& target);
    int Fail(const std::string& reason);
    bool PastDeadline() const;
    // Discovering side: why the search found no partner, in words.
    std::string FailureLine(const SearchFailureReason& why) const;
    HostConditions ThisHost() const;

    // Framework events, on the dispatcher thread.
    void OnEndManagersDiscovery(const TTetheringManagerInfoList& managers);
    void OnEndProfilesDiscovery();
    void OnManagerPaired(const TTetheringManagerInfo& manager);
    void OnPairingOutcome(const TPairingOutcome& outcome);
    // With the lock held.
    void SearchEnded(const std::optional<SearchEnd>& end);
    void OnResourceReceived(const TRemoteResource& resource);

    PeerOptions options_;
    std::optional<Clock::time_point> deadline_;
    std::unique_ptr<Inbox> inbox_;
    std::shared_ptr<tether::ThreadEventLoop> loop_;
    std::unique_ptr<TTetheringManager> manager_;
    std::unique_ptr<TTetheringAppProfile> profile_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopRequested_ = false;
    bool finished_ = false;
    std::filesystem::path madeInbox_;
    std::size_t sendsFailed_ = 0;
    std::uint64_t received_ = 0;
    Clock::time_point lastActivity_;
    // Listening side: managers whose profiles still get the sends, and when
    // each manager paired (its profiles are awaited for a limited time).
    std::deque<TTetheringProfileInfo> plays_;
    std::set<std::string> served_;
    std::map<std::string, Clock::time_point> pairedAt_;
    // Discovering side: the search over all its rounds, and why it ended
    // without a partner (with one, partner_ is set).
    std::optional<SearchTracker> search_;
    std::optional<SearchFailureReason> searchFailure_;
    bool searchAgain_ = false;
    std::optional<TTetheringProfileInfo> partner_;
};

}  // namespace zorvinka::peer

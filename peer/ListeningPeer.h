// The listening role, the mobile application's side: it answers pairing and
// connections, and plays the sends once to every manager that pairs, as soon
// as that manager's profiles are known.
#pragma once

#include "PeerSession.h"

#include <deque>
#include <map>
#include <set>

namespace zorvinka::peer {

class ListeningPeer final : public PeerSession {
public:
    explicit ListeningPeer(PeerOptions options);
    ~ListeningPeer() override;

private:
    // What the main thread does next: play the sends to a profile, or end
    // the run, with the reason when it failed.
    struct Turn {
        std::optional<TTetheringProfileInfo> play;
        std::optional<std::string> failure;
    };

    int Serve() override;
    void ProfileMade(TTetheringAppProfile& profile) override;
    void Ready() override;
    void OnPairingOutcome(const TPairingOutcome& outcome) override;
    void ManagerPaired(const std::string& managerId) override;
    void ProfilesKnown(const std::vector<TTetheringProfileInfo>& profiles) override;

    Turn NextTurn();
    void PlayTo(const TTetheringProfileInfo& target);
    // With the lock held.
    bool CountReached() const;
    bool MayAnswer() const;
    // Until when profiles of paired managers that got no sends yet may still
    // arrive; none: no such manager, or nothing to send.
    std::optional<Clock::time_point> ProfilesAwaitedUntil() const;
    Turn Ended() const;

    const Clock::duration profileLimit_;
    // Guarded by mutex_: managers whose profiles still get the sends, and
    // when each manager paired (its profiles are awaited for a limited time).
    std::deque<TTetheringProfileInfo> plays_;
    std::set<std::string> served_;
    std::map<std::string, Clock::time_point> pairedAt_;
    std::size_t sendsFailed_ = 0;
};

}  // namespace zorvinka::peer

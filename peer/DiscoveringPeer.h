// The discovering role, the desktop's side: it searches until a partner
// profile turns up, or the search's bookkeeping says why none will, then
// connects, plays the sends and hears out what the partner writes back.
#pragma once

#include "PeerSession.h"
#include "SearchTracker.h"

namespace zorvinka::peer {

class DiscoveringPeer final : public PeerSession {
public:
    explicit DiscoveringPeer(PeerOptions options);
    ~DiscoveringPeer() override;

private:
    // How the search ended: a partner, or the reason the run fails.
    struct Found {
        std::optional<TTetheringProfileInfo> partner;
        std::string failure;
    };

    int Serve() override;
    void OnEndManagersDiscovery(const TTetheringManagerInfoList& managers) override;
    void OnPairingOutcome(const TPairingOutcome& outcome) override;
    void ProfilesKnown(const std::vector<TTetheringProfileInfo>& profiles) override;

    Found FindPartner();
    // Waits until the search has news; nothing: search again.
    std::optional<Found> NextSearchStep(std::unique_lock<std::mutex>& lock);
    // After the sends; why the run fails, if it does.
    std::optional<std::string> AwaitAnswers();
    void Linger(std::unique_lock<std::mutex>& lock);
    // With the lock held.
    void SearchEnded(const std::optional<SearchEnd>& end);
    // Why the search found no partner, in words.
    std::string FailureLine(const SearchFailureReason& why) const;

    // Guarded by mutex_: the search over all its rounds, and why it ended
    // without a partner (with one, partner_ is set).
    SearchTracker search_;
    std::optional<SearchFailureReason> searchFailure_;
    bool searchAgain_ = false;
    std::optional<TTetheringProfileInfo> partner_;
};

}  // namespace zorvinka::peer

// The other managers this one knows: for each, how to reach it (from a
// search or a hello), its pairing key, and how far a pairing with it has
// got in either role; with the lists of paired managers and remote profiles
// that the facade shows. The discovery and listener threads call it as well
// as workers, so nothing here waits but the own pairing runs, on turn_.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "tether/internal/DiscoveryDatagram.h"
#include "tether/LinkLog.h"
#include "tether/internal/Socket.h"
#include "tether/TetheringTypes.h"
#include "tether/ThreadSafety.h"
#include "tether/internal/crypto/SecretBytes.h"

namespace zorvinka::tether {

// Two managers pair by one run at a time, or each could keep another key.
// How far our own run with a manager got:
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

class PeerDirectory {
public:
    PeerDirectory(std::string ownId, LinkLog log);

    // Open while the manager runs. Close returns the keys, for the shutdown
    // notice, and frees every waiting own run; ClearPairings then forgets
    // keys and runs (how to reach managers is kept).
    void Open() EXCLUDES(mutex_);
    std::vector<std::pair<std::string, crypto::SecretBytes>> Close() EXCLUDES(mutex_);
    void ClearPairings() EXCLUDES(mutex_);

    // A search's result; at most limit managers are kept.
    void RecordFound(const std::vector<TTetheringManagerInfo>& found, std::size_t limit) EXCLUDES(mutex_);
    bool Knows(const std::string& managerId) const EXCLUDES(mutex_);
    bool KnowsProfile(const TTetheringProfileInfo& p) const;
    TTetheringManagerInfoList& Paired() { return paired_; }
    TTetheringProfileInfoList& RemoteProfiles() { return remoteProfiles_; }
    // Reported profiles of a manager; one reported again leaves its old place for the end.
    void RecordProfiles(const std::vector<TTetheringProfileInfo>& reported);

    struct Reach {
        crypto::SecretBytes key;
        std::optional<sockaddr_in> endpoint;
    };
    // How to open a channel to a paired manager, or why it cannot be.
    common::Result<Reach> ReachFor(const std::string& managerId) const EXCLUDES(mutex_);
    crypto::SecretBytes KeyOf(const std::string& managerId) const EXCLUDES(mutex_);
    void StoreKey(const std::string& managerId, crypto::SecretBytes key) EXCLUDES(mutex_);
    // Paired in either role: keyed, reachable and listed.
    void RecordPaired(const TTetheringManagerInfo& info, crypto::SecretBytes key) EXCLUDES(mutex_);
    void Unpair(const std::string& managerId) EXCLUDES(mutex_);
    // On the discovery thread: true when the notice is authentic, which then
    // ends the pairing; any other notice changes nothing and costs nothing further.
    bool AcceptShutdown(const ShutdownNotice& notice) EXCLUDES(mutex_);
    // Holds a pairing key: paired in either role, listed or about to be.
    bool Keyed(const std::string& managerId) const EXCLUDES(mutex_);

    // Own runs.
    bool PairedOrPairing(const std::string& managerId) const EXCLUDES(mutex_);
    // False when paired or a run is under way already.
    bool BeginOwnRun(const TTetheringManagerInfo& info) EXCLUDES(mutex_);
    void EndOwnRun(const std::string& managerId) EXCLUDES(mutex_);
    // Between attempts a request of the other manager is answered, not refused.
    void OwnRunWaits(const std::string& managerId) EXCLUDES(mutex_);
    // An own run's next step: waits while we answer a run that managerId
    // asked for, then moves to next unless that one paired us.
    Turn AwaitTurn(const std::string& managerId, OwnRun next, Clock::time_point until) EXCLUDES(mutex_);
    // Waits until managerId is paired or until; false when closed.
    bool AwaitPaired(const std::string& managerId, Clock::time_point until) EXCLUDES(mutex_);

    // Runs others ask for, on the listener's thread: false when it must be
    // refused as busy; otherwise counted as answered until EndAnswering or
    // PairedByAnswer. None of the three waits.
    bool BeginAnswering(const std::string& asker) EXCLUDES(mutex_);
    void EndAnswering(const std::string& asker) EXCLUDES(mutex_);
    void PairedByAnswer(const TTetheringManagerInfo& asker, crypto::SecretBytes key) EXCLUDES(mutex_);

private:
    struct Entry {
        std::optional<TTetheringManagerInfo> reach;  // how to reach it
        std::optional<crypto::SecretBytes> key;      // paired
        std::optional<OwnRun> ownRun;                // pairing in progress or waiting
        int answering = 0;                           // runs it asked for, past their hello
    };
    using Entries = std::map<std::string, Entry>;
    // Drops the entry once it holds nothing.
    void Tidy(Entries::iterator it) REQUIRES(mutex_);
    const Entry* Find(const std::string& managerId) const REQUIRES(mutex_);
    bool Answering(const std::string& managerId) const REQUIRES(mutex_);
    bool IsPaired(const std::string& managerId) const REQUIRES(mutex_);

    const std::string ownId_;
    const LinkLog log_;
    mutable Mutex mutex_;
    Entries entries_ GUARDED_BY(mutex_);
    bool open_ GUARDED_BY(mutex_) = false;
    // With mutex_: an answered run ended or the directory closed. Only own
    // runs wait on it; the listener's thread never does.
    std::condition_variable turn_;

    TTetheringManagerInfoList paired_;
    TTetheringProfileInfoList remoteProfiles_;
};

}  // namespace zorvinka::tether

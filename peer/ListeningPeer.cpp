// The listening peer: serves every manager that pairs until its count, its
// deadline or a stop request ends the run.
#include "ListeningPeer.h"

#include "JsonLine.h"
#include "SendPlayer.h"
#include "tether/HostNetwork.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TetheringSettings.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace zorvinka::peer {

ListeningPeer::ListeningPeer(PeerOptions options)
    : PeerSession(std::move(options)),
      profileLimit_(tether::TetheringSettings{}.profileDiscoveryLimit + std::chrono::seconds(1))
{}

ListeningPeer::~ListeningPeer() { ShutDown(); }

void ListeningPeer::ProfileMade(TTetheringAppProfile& profile)
{
    profile.SetOnRemoteProfileConnected([](TObject*, const TTetheringProfileInfo& remote) {
        JsonLine("connected").Add("profile", remote.ProfileText).Emit();
    });
}

void ListeningPeer::Ready()
{
    // For the user to read off and type on a partner that no broadcast reaches.
    if (options_.lan) JsonLine("addresses").Add("addresses", tether::HostAddresses()).Emit();
}

int ListeningPeer::Serve()
{
    for (;;) {
        const Turn turn = NextTurn();
        if (!turn.play) return turn.failure ? Fail(*turn.failure) : 0;
        PlayTo(*turn.play);
    }
}

bool ListeningPeer::CountReached() const { return options_.exitAfter && received_ >= *options_.exitAfter; }

bool ListeningPeer::MayAnswer() const { return !options_.answerAfter || received_ >= *options_.answerAfter; }

std::optional<ListeningPeer::Clock::time_point> ListeningPeer::ProfilesAwaitedUntil() const
{
    if (options_.sends.empty()) return std::nullopt;
    std::optional<Clock::time_point> until;
    for (const auto& [id, at] : pairedAt_)
        if (!served_.contains(id) && Clock::now() < at + profileLimit_)
            until = std::max(until.value_or(at), at + profileLimit_);
    return until;
}

ListeningPeer::Turn ListeningPeer::Ended() const
{
    if (sendsFailed_)
        return {std::nullopt, std::to_string(sendsFailed_) + " resource(s) sent back were not acknowledged"};
    return {};
}

ListeningPeer::Turn ListeningPeer::NextTurn()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool countReached = CountReached();
        // Once the count is reached, the managers that paired still get their
        // sends, as long as their profiles may yet arrive.
        const std::optional<Clock::time_point> awaitProfiles = countReached ? ProfilesAwaitedUntil() : std::nullopt;
        if (!plays_.empty() && MayAnswer()) {
            Turn turn{plays_.front(), std::nullopt};
            plays_.pop_front();
            return turn;
        }
        if (stopRequested_ || (countReached && !awaitProfiles)) return Ended();
        if (PastDeadline()) {
            if (options_.exitAfter && !countReached)
                return {std::nullopt, "only " + std::to_string(received_) + " of " +
                                          std::to_string(*options_.exitAfter) + " resources arrived within " +
                                          TimeoutText()};
            return Ended();
        }
        std::optional<Clock::time_point> until = deadline_;
        if (awaitProfiles) until = std::min(until.value_or(*awaitProfiles), *awaitProfiles);
        WaitUntil(lock, until, [&] {
            return stopRequested_ || (!plays_.empty() && MayAnswer()) || (CountReached() && !awaitProfiles) ||
                   PastDeadline();
        });
    }
}

void ListeningPeer::PlayTo(const TTetheringProfileInfo& target)
{
    std::string problem = "refused";
    bool ok = false;
    try {
        ok = profile_->Connect(target);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (!ok)
        std::fprintf(stderr, "zorvinka-peer: connecting to profile %s failed: %s\n", target.ProfileText.c_str(),
                     problem.c_str());
    // Without a connection every send reports its failure.
    const std::size_t failed = SendPlayer(*profile_, options_.sends).Play(target);
    std::lock_guard lock(mutex_);
    sendsFailed_ += failed;
}

void ListeningPeer::OnPairingOutcome(const TPairingOutcome& outcome)
{
    // Told under the lock, as the discovering side does.
    std::lock_guard lock(mutex_);
    if (outcome.Result != TPairingResult::Paired) TellPairingFailed(outcome);
}

void ListeningPeer::ManagerPaired(const std::string& managerId) { pairedAt_.emplace(managerId, Clock::now()); }

void ListeningPeer::ProfilesKnown(const std::vector<TTetheringProfileInfo>& profiles)
{
    if (options_.sends.empty()) return;
    // The first profile of each manager gets the sends, once per manager.
    for (const TTetheringProfileInfo& profile : profiles) {
        if (served_.insert(profile.ManagerIdentifier).second) plays_.push_back(profile);
    }
    changed_.notify_all();
}

}  // namespace zorvinka::peer

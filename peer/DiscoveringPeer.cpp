// The discovering peer: one search of many rounds, then one partner.
#include "DiscoveringPeer.h"

#include "JsonLine.h"
#include "SendPlayer.h"
#include "tether/HostNetwork.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zorvinka::peer {

namespace {

// How long the discovering side waits for what the partner writes back once
// its own sends are done, when no --exit-after count says how much to expect.
constexpr std::chrono::milliseconds kLinger{1500};

HostConditions ThisHost(bool lan)
{
    // On the LAN this host may be the reason, as the window says.
    HostConditions host;
    host.searchedEverywhere = lan;
    host.hasLocalNetwork = [] { return tether::HasLocalNetwork(); };
    host.firewall = [] { return tether::DetectHostFirewall(); };
    return host;
}

}  // namespace

DiscoveringPeer::DiscoveringPeer(PeerOptions options)
    : PeerSession(std::move(options)), search_(SearchTracker::Rounds::UntilPartner, ThisHost(options_.lan))
{}

DiscoveringPeer::~DiscoveringPeer() { ShutDown(); }

int DiscoveringPeer::Serve()
{
    if (options_.verbose && !options_.address.empty())
        std::fprintf(stderr, "zorvinka-peer: (debug) the searches ask %s directly as well, besides the broadcast\n",
                     options_.address.c_str());
    const Found found = FindPartner();
    if (!found.partner) return Fail(found.failure);
    const TTetheringProfileInfo& partner = *found.partner;

    if (!profile_->Connect(partner)) return Fail("connecting to profile '" + partner.ProfileText + "' failed");
    JsonLine("connected").Add("profile", partner.ProfileText).Emit();

    const std::size_t failed = SendPlayer(*profile_, options_.sends).Play(partner);
    if (const std::optional<std::string> shortOfCount = AwaitAnswers()) return Fail(*shortOfCount);
    if (failed)
        return Fail(std::to_string(failed) + " of " + std::to_string(options_.sends.size()) +
                    " resources were not acknowledged");
    return 0;
}

DiscoveringPeer::Found DiscoveringPeer::FindPartner()
{
    // Keep searching until a partner turns up: it may start after us, or a
    // pairing may have failed.
    std::optional<Found> found;
    {
        std::unique_lock lock(mutex_);
        search_.Started();
        searchAgain_ = true;
        found = NextSearchStep(lock);
    }
    while (!found) {
        manager_->DiscoverManagers(options_.address);
        std::unique_lock lock(mutex_);
        found = NextSearchStep(lock);
    }
    return *found;
}

std::optional<DiscoveringPeer::Found> DiscoveringPeer::NextSearchStep(std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        if (stopRequested_) return Found{std::nullopt, "interrupted"};
        if (partner_) return Found{partner_, {}};
        bool timedOut = false;
        if (!searchFailure_ && PastDeadline()) {
            SearchEnded(search_.TimeUp());
            timedOut = true;
        }
        if (searchFailure_) {
            std::string reason = FailureLine(*searchFailure_);
            if (timedOut) reason += " within " + TimeoutText();
            return Found{std::nullopt, reason};
        }
        if (std::exchange(searchAgain_, false)) return std::nullopt;
        WaitUntil(lock, deadline_, [this] { return stopRequested_ || partner_ || searchAgain_ || searchFailure_; });
    }
}

std::optional<std::string> DiscoveringPeer::AwaitAnswers()
{
    std::unique_lock lock(mutex_);
    lastActivity_ = Clock::now();
    if (!options_.exitAfter) {
        Linger(lock);
        return std::nullopt;
    }
    WaitUntil(lock, deadline_, [this] { return stopRequested_ || received_ >= *options_.exitAfter; });
    if (received_ < *options_.exitAfter && !stopRequested_)
        return "only " + std::to_string(received_) + " of " + std::to_string(*options_.exitAfter) +
               " resources arrived in time";
    return std::nullopt;
}

void DiscoveringPeer::Linger(std::unique_lock<std::mutex>& lock)
{
    // Each arrival restarts the wait, so a partner writing back is heard out.
    for (Clock::time_point heard = lastActivity_; !stopRequested_; heard = lastActivity_) {
        const Clock::time_point quietUntil = heard + kLinger;
        const Clock::time_point until = deadline_ ? std::min(quietUntil, *deadline_) : quietUntil;
        if (Clock::now() >= until) return;
        changed_.wait_until(lock, until, [&] { return stopRequested_ || lastActivity_ != heard; });
    }
}

std::string DiscoveringPeer::FailureLine(const SearchFailureReason& why) const
{
    const std::string notFound = "no manager with the text '" + options_.managerText + "' was found";
    switch (why.failure) {
    case TSearchFailure::Locked:
        return "pairing failed: the partner refuses pairing after repeated failed attempts; try again in " +
               std::to_string(why.retryAfterSeconds) + " s";
    case TSearchFailure::PinRefused: {
        const auto& runs = search_.FailedRuns();
        const auto pin = std::count_if(runs.begin(), runs.end(), [](const TPairingOutcome& run) {
            return run.Result == TPairingResult::PinRefused;
        });
        if (pin == 1) return "pairing failed: the partner refused the PIN";
        return "pairing failed: all " + std::to_string(pin) + " partners refused the PIN";
    }
    case TSearchFailure::OtherVersion:
        return "pairing failed: the partner speaks another protocol version";
    case TSearchFailure::AttemptsUsedUp:
        return "pairing failed: this run has used up its pairing attempts; start a new one";
    case TSearchFailure::NoAnswer:
        if (!search_.AnyPaired())
            return "pairing with " + std::to_string(search_.ManagersFoundCount()) +
                   " manager(s) failed: they hold a different PIN or did not answer";
        return "the paired managers reported no profile";
    case TSearchFailure::NoLocalNetwork:
        return notFound + ": this host has no local network (no interface but loopback has a broadcast address)";
    case TSearchFailure::NotFoundBehindUfw:
        return notFound + ": ufw is on and may drop the answers (" + std::string(kUfwRemedy) + ")";
    case TSearchFailure::NotFoundBehindFirewalld:
        return notFound + ": firewalld runs and may drop the answers (" + std::string(kFirewalldRemedy) + ")";
    case TSearchFailure::NotFoundOnPublicNetwork:
        return notFound +
               ": Windows Defender Firewall guards this network, which Windows calls public, and may drop "
               "the answers (make it a private network)";
    case TSearchFailure::NotFound:
        break;
    }
    return notFound;
}

void DiscoveringPeer::SearchEnded(const std::optional<SearchEnd>& end)
{
    if (end && !end->partnerFound) searchFailure_ = end->failure;
}

void DiscoveringPeer::OnPairingOutcome(const TPairingOutcome& outcome)
{
    // Told under the lock, so that the line comes before the error the run may end with.
    std::lock_guard lock(mutex_);
    SearchEnded(search_.PairingEnded(outcome, TellPairingFailed));
    changed_.notify_all();
}

void DiscoveringPeer::OnEndManagersDiscovery(const TTetheringManagerInfoList& managers)
{
    std::vector<TTetheringManagerInfo> ours;
    for (const TTetheringManagerInfo& info : managers.Snapshot())
        if (info.ManagerText == options_.managerText) ours.push_back(info);
    std::lock_guard lock(mutex_);
    // PairManager returns at once; its events come on this thread, later.
    SearchEnded(search_.ManagersFound(ours, [this](const TTetheringManagerInfo& info) {
        manager_->PairManager(info);
        return manager_->PairingState(info.ManagerIdentifier);
    }));
    searchAgain_ = true;
    changed_.notify_all();
}

void DiscoveringPeer::ProfilesKnown(const std::vector<TTetheringProfileInfo>& profiles)
{
    SearchEnded(search_.ProfilesArrived(!profiles.empty()));
    if (!partner_ && !profiles.empty()) partner_ = profiles.front();
    changed_.notify_all();
}

}  // namespace zorvinka::peer

// The two modes of the peer over the tethering framework.
#include "PeerSession.h"

#include "PathText.h"

#include "tether/EventDispatcher.h"
#include "tether/HostNetwork.h"
#include "JsonLine.h"
#include "SendPlayer.h"
#include "tether/TRemoteResource.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"
#include "tether/TetheringSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace zorvinka::peer {

namespace {

// How long the discovering side waits for what the partner writes back once
// its own sends are done, when no --exit-after count says how much to expect.
constexpr std::chrono::milliseconds kLinger{1500};
// A run that is stuck inside a blocking framework call past its deadline is
// ended this much later, without the usual tear-down.
constexpr std::chrono::seconds kWatchdogGrace{3};

std::string Seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

std::uint16_t PickFreeUdpPort()
{
    const std::uint16_t port = tether::FreeUdpPort();
    if (port == 0) throw std::runtime_error("cannot pick a discovery port");
    return port;
}

}  // namespace

PeerSession::PeerSession(PeerOptions options) : options_(std::move(options))
{
    if (options_.timeoutSeconds)
        deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(*options_.timeoutSeconds));
    if (options_.mode == PeerOptions::Mode::Discover) search_.emplace(SearchTracker::Rounds::UntilPartner, ThisHost());
}

PeerSession::~PeerSession() { ShutDown(); }

void PeerSession::RequestStop()
{
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
}

bool PeerSession::PastDeadline() const { return deadline_ && Clock::now() >= *deadline_; }

int PeerSession::Fail(const std::string& reason)
{
    JsonLine("error").Add("reason", reason).Emit();
    std::fprintf(stderr, "zorvinka-peer: %s\n", reason.c_str());
    return 1;
}

void PeerSession::Start()
{
    std::filesystem::path inbox;
    if (options_.inbox) {
        inbox = *options_.inbox;
    } else {
        inbox = Inbox::MakeTemporary();
        std::lock_guard lock(mutex_);
        madeInbox_ = inbox;
    }
    std::error_code error;
    std::filesystem::create_directories(inbox, error);
    if (!std::filesystem::is_directory(inbox)) throw std::runtime_error("cannot create the inbox " + Utf8(inbox));
    inbox_ = std::make_unique<Inbox>(std::filesystem::canonical(inbox));

    loop_ = std::make_shared<tether::ThreadEventLoop>();
    tether::TetheringSettings settings;
    settings.discoveryPort = options_.port != 0 ? options_.port : PickFreeUdpPort();
    settings.interfaces = options_.lan ? TInterfaceScope::AllInterfaces : TInterfaceScope::LoopbackOnly;
    settings.dispatcher = loop_;
    if (options_.failureLimit) settings.pairingFailureLimit = *options_.failureLimit;
    settings.log = [verbose = options_.verbose](TLogLevel level, const std::string& line) {
        if (verbose)
            std::fprintf(stderr, "zorvinka-peer: %s%s\n", level == TLogLevel::Debug ? "(debug) " : "", line.c_str());
    };

    manager_ = std::make_unique<TTetheringManager>(settings);
    manager_->SetText(options_.managerText);
    manager_->SetPassword(options_.pin);
    manager_->SetSynchronizeEvents(true);
    manager_->SetOnRequestManagerPassword(
        [this](TObject*, const std::string&, std::string& password) { password = options_.pin; });
    manager_->SetOnManagerPaired([this](TObject*, const TTetheringManagerInfo& m) { OnManagerPaired(m); });
    manager_->SetOnPairingOutcome([this](TObject*, const TPairingOutcome& o) { OnPairingOutcome(o); });
    manager_->SetOnEndProfilesDiscovery(
        [this](TObject*, const TTetheringProfileInfoList&) { OnEndProfilesDiscovery(); });
    manager_->SetOnEndManagersDiscovery(
        [this](TObject*, const TTetheringManagerInfoList& managers) { OnEndManagersDiscovery(managers); });
    manager_->SetOnRemoteManagerShutdown([](TObject*, const std::string& id) {
        std::fprintf(stderr, "zorvinka-peer: remote manager %s shut down\n", id.c_str());
    });

    profile_ = std::make_unique<TTetheringAppProfile>();
    profile_->SetText(options_.profileText);
    profile_->SetSynchronizeEvents(true);
    profile_->SetOnResourceReceived([this](TObject*, const TRemoteResource& r) { OnResourceReceived(r); });
    if (options_.mode == PeerOptions::Mode::Listen) {
        profile_->SetOnRemoteProfileConnected([](TObject*, const TTetheringProfileInfo& remote) {
            JsonLine("connected").Add("profile", remote.ProfileText).Emit();
        });
    }
    profile_->SetManager(manager_.get());
    if (!manager_->Enabled())
        throw std::runtime_error("the network adapter could not start on discovery port " +
                                 std::to_string(settings.discoveryPort));

    JsonLine("ready")
        .Add("port", static_cast<std::int64_t>(manager_->DiscoveryPort()))
        .Add("inbox", Utf8(inbox_->Folder()))
        .Emit();
    // For the user to read off and type on a partner that no broadcast reaches.
    if (options_.lan && options_.mode == PeerOptions::Mode::Listen)
        JsonLine("addresses").Add("addresses", tether::HostAddresses()).Emit();
}

void PeerSession::ShutDown()
{
    // Torn down on the dispatcher thread, where the handlers run, as the
    // window does it on its GUI thread: no handler can be half-way through
    // using the manager while it goes. The manager goes first: it stops
    // delivering events and announces the shutdown.
    if (loop_ && (manager_ || profile_)) {
        try {
            loop_->Invoke([this] {
                manager_.reset();
                profile_.reset();
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zorvinka-peer: shutting down: %s\n", e.what());
        }
    }
    manager_.reset();
    profile_.reset();
    loop_.reset();
}

void PeerSession::RemoveEmptyInbox()
{
    std::filesystem::path made;
    {
        std::lock_guard lock(mutex_);
        made.swap(madeInbox_);
    }
    // Removing a folder fails while anything is in it: what arrived stays.
    std::error_code error;
    if (!made.empty()) std::filesystem::remove(made, error);
}

int PeerSession::Run()
{
    std::thread watchdog;
    if (deadline_) {
        watchdog = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, *deadline_ + kWatchdogGrace, [this] { return finished_; })) {
                lock.unlock();
                Fail("timed out after " + Seconds(*options_.timeoutSeconds));
                RemoveEmptyInbox();
                std::_Exit(1);
            }
        });
    }

    int status;
    try {
        Start();
        status = options_.mode == PeerOptions::Mode::Listen ? RunListen() : RunDiscover();
    } catch (const std::exception& e) {
        status = Fail(e.what());
    }
    ShutDown();
    RemoveEmptyInbox();

    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    if (watchdog.joinable()) watchdog.join();
    return status;
}

void PeerSession::PlayTo(const TTetheringProfileInfo& target)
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
    lastActivity_ = Clock::now();
}

int PeerSession::RunListen()
{
    const auto profileLimit = tether::TetheringSettings{}.profileDiscoveryLimit + std::chrono::seconds(1);
    std::unique_lock lock(mutex_);
    const auto mayAnswer = [this] { return !options_.answerAfter || received_ >= *options_.answerAfter; };
    for (;;) {
        const bool countReached = options_.exitAfter && received_ >= *options_.exitAfter;
        // Once the count is reached, the managers that paired still get their
        // sends, as long as their profiles may yet arrive.
        std::optional<Clock::time_point> awaitProfiles;
        if (countReached && !options_.sends.empty()) {
            for (const auto& [id, at] : pairedAt_)
                if (!served_.contains(id) && Clock::now() < at + profileLimit)
                    awaitProfiles = std::max(awaitProfiles.value_or(at), at + profileLimit);
        }
        if (!plays_.empty() && mayAnswer()) {
            const TTetheringProfileInfo target = plays_.front();
            plays_.pop_front();
            lock.unlock();
            PlayTo(target);
            lock.lock();
            continue;
        }
        if (stopRequested_ || (countReached && !awaitProfiles)) break;
        if (PastDeadline()) {
            if (options_.exitAfter && !countReached) {
                lock.unlock();
                return Fail("only " + std::to_string(received_) + " of " + std::to_string(*options_.exitAfter) +
                            " resources arrived within " + Seconds(*options_.timeoutSeconds));
            }
            break;
        }
        auto wake = [&] {
            const bool counted = options_.exitAfter && received_ >= *options_.exitAfter;
            return stopRequested_ || (!plays_.empty() && mayAnswer()) || (counted && !awaitProfiles) || PastDeadline();
        };
        auto until = deadline_.value_or(Clock::time_point::max());
        if (awaitProfiles) until = std::min(until, *awaitProfiles);
        if (until == Clock::time_point::max())
            changed_.wait(lock, wake);
        else
            changed_.wait_until(lock, until, wake);
    }
    const std::size_t failed = sendsFailed_;
    lock.unlock();
    if (failed) return Fail(std::to_string(failed) + " resource(s) sent back were not acknowledged");
    return 0;
}

std::string PeerSession::FailureLine(const SearchFailureReason& why) const
{
    const std::string notFound = "no manager with the text '" + options_.managerText + "' was found";
    switch (why.failure) {
    case TSearchFailure::Locked:
        return "pairing failed: the partner refuses pairing after repeated failed attempts; try again in " +
               std::to_string(why.retryAfterSeconds) + " s";
    case TSearchFailure::PinRefused: {
        const auto& runs = search_->FailedRuns();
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
        if (!search_->AnyPaired())
            return "pairing with " + std::to_string(search_->ManagersFoundCount()) +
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

HostConditions PeerSession::ThisHost() const
{
    // On the LAN this host may be the reason, as the window says.
    HostConditions host;
    host.searchedEverywhere = options_.lan;
    host.hasLocalNetwork = [] { return tether::HasLocalNetwork(); };
    host.firewall = [] { return tether::DetectHostFirewall(); };
    return host;
}

int PeerSession::RunDiscover()
{
    if (options_.verbose && !options_.address.empty())
        std::fprintf(stderr, "zorvinka-peer: (debug) the searches ask %s directly as well, besides the broadcast\n",
                     options_.address.c_str());
    std::unique_lock lock(mutex_);
    // Keep searching until a partner turns up: it may start after us, or a
    // pairing may have failed.
    search_->Started();
    searchAgain_ = true;
    for (;;) {
        if (stopRequested_) {
            lock.unlock();
            return Fail("interrupted");
        }
        if (partner_) break;
        bool timedOut = false;
        if (!searchFailure_ && PastDeadline()) {
            SearchEnded(search_->TimeUp());
            timedOut = true;
        }
        if (searchFailure_) {
            std::string reason = FailureLine(*searchFailure_);
            if (timedOut) reason += " within " + Seconds(*options_.timeoutSeconds);
            lock.unlock();
            return Fail(reason);
        }
        if (searchAgain_) {
            searchAgain_ = false;
            lock.unlock();
            manager_->DiscoverManagers(options_.address);
            lock.lock();
            continue;
        }
        auto wake = [this] { return stopRequested_ || partner_ || searchAgain_ || searchFailure_; };
        if (deadline_)
            changed_.wait_until(lock, *deadline_, wake);
        else
            changed_.wait(lock, wake);
    }
    const TTetheringProfileInfo partner = *partner_;
    lock.unlock();

    if (!profile_->Connect(partner)) return Fail("connecting to profile '" + partner.ProfileText + "' failed");
    JsonLine("connected").Add("profile", partner.ProfileText).Emit();

    const std::size_t failed = SendPlayer(*profile_, options_.sends).Play(partner);

    lock.lock();
    lastActivity_ = Clock::now();
    if (options_.exitAfter) {
        const auto enough = [this] { return stopRequested_ || received_ >= *options_.exitAfter; };
        if (deadline_)
            changed_.wait_until(lock, *deadline_, enough);
        else
            changed_.wait(lock, enough);
        if (received_ < *options_.exitAfter && !stopRequested_) {
            const auto got = received_;
            lock.unlock();
            return Fail("only " + std::to_string(got) + " of " + std::to_string(*options_.exitAfter) +
                        " resources arrived in time");
        }
    } else {
        // Each arrival restarts the wait, so a partner writing back is heard out.
        while (!stopRequested_) {
            const auto quietUntil = lastActivity_ + kLinger;
            if (Clock::now() >= quietUntil || PastDeadline()) break;
            changed_.wait_until(lock, deadline_ ? std::min(quietUntil, *deadline_) : quietUntil);
        }
    }
    lock.unlock();
    if (failed)
        return Fail(std::to_string(failed) + " of " + std::to_string(options_.sends.size()) +
                    " resources were not acknowledged");
    return 0;
}

void PeerSession::OnManagerPaired(const TTetheringManagerInfo& manager)
{
    JsonLine("paired").Add("manager", manager.ManagerIdentifier).Add("text", manager.ManagerText).Emit();
    std::lock_guard lock(mutex_);
    pairedAt_.emplace(manager.ManagerIdentifier, Clock::now());
    changed_.notify_all();
}

namespace {

void TellPairingFailed(const TPairingOutcome& outcome)
{
    JsonLine line("pair_failed");
    line.Add("manager", outcome.RemoteManager.ManagerIdentifier)
        .Add("reason", tether::PairingResultCode(outcome.Result));
    if (outcome.RetryAfterSeconds > 0) line.Add("retry_after_s", static_cast<std::int64_t>(outcome.RetryAfterSeconds));
    line.Emit();
}

}  // namespace

void PeerSession::OnPairingOutcome(const TPairingOutcome& outcome)
{
    // Told under the lock, so that the line comes before the error the run may end with.
    std::lock_guard lock(mutex_);
    if (!search_) {
        if (outcome.Result != TPairingResult::Paired) TellPairingFailed(outcome);
        return;
    }
    SearchEnded(search_->PairingEnded(outcome, TellPairingFailed));
    changed_.notify_all();
}

void PeerSession::SearchEnded(const std::optional<SearchEnd>& end)
{
    if (end && !end->partnerFound) searchFailure_ = end->failure;
}

void PeerSession::OnEndManagersDiscovery(const TTetheringManagerInfoList& managers)
{
    if (!search_) return;
    std::vector<TTetheringManagerInfo> ours;
    for (const TTetheringManagerInfo& info : managers.Snapshot())
        if (info.ManagerText == options_.managerText) ours.push_back(info);
    std::lock_guard lock(mutex_);
    // PairManager returns at once; its events come on this thread, later.
    SearchEnded(search_->ManagersFound(ours, [this](const TTetheringManagerInfo& info) {
        manager_->PairManager(info);
        return manager_->PairingState(info.ManagerIdentifier);
    }));
    searchAgain_ = true;
    changed_.notify_all();
}

void PeerSession::OnEndProfilesDiscovery()
{
    const auto profiles = manager_->RemoteProfiles().Snapshot();
    std::lock_guard lock(mutex_);
    if (search_) {
        SearchEnded(search_->ProfilesArrived(!profiles.empty()));
        if (!partner_ && !profiles.empty()) partner_ = profiles.front();
        changed_.notify_all();
        return;
    }
    if (options_.sends.empty()) return;
    // The first profile of each manager gets the sends, once per manager.
    for (const TTetheringProfileInfo& profile : profiles) {
        if (served_.insert(profile.ManagerIdentifier).second) plays_.push_back(profile);
    }
    changed_.notify_all();
}

void PeerSession::OnResourceReceived(const TRemoteResource& resource)
{
    {
        // Past the --exit-after count the peer is on its way out: what still
        // arrives is acknowledged by the framework but not taken.
        std::lock_guard lock(mutex_);
        if (options_.exitAfter && received_ >= *options_.exitAfter) return;
    }
    inbox_->Receive(resource);
    std::lock_guard lock(mutex_);
    ++received_;
    lastActivity_ = Clock::now();
    changed_.notify_all();
}

}  // namespace zorvinka::peer

// The two modes of the peer over the tethering framework.
#include "PeerSession.h"

#include "EventDispatcher.h"
#include "JsonLine.h"
#include "SendPlayer.h"
#include "TRemoteResource.h"
#include "Socket.h"
#include "TTetheringAppProfile.h"
#include "TTetheringManager.h"
#include "TetheringSettings.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace zorvinka::peer {

namespace {

// How long the discovering side waits for what the partner writes back once
// its own sends are done, when no --exit-after count says how much to expect.
constexpr std::chrono::milliseconds kLinger{1500};
// A run that is stuck inside a blocking framework call past its deadline is
// ended this much later, without the usual tear-down.
constexpr std::chrono::seconds kWatchdogGrace{3};

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

std::uint16_t pickFreeUdpPort()
{
    const tether::Fd probe = tether::BindUdp(0, false);
    const std::uint16_t port = probe.Valid() ? tether::LocalPort(probe.Get()) : 0;
    if (port == 0)
        throw std::runtime_error("cannot pick a discovery port");
    return port;
}

} // namespace

PeerSession::PeerSession(PeerOptions options) : options_(std::move(options))
{
    if (options_.timeoutSeconds)
        deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(*options_.timeoutSeconds));
}

PeerSession::~PeerSession()
{
    shutDown();
}

void PeerSession::requestStop()
{
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
}

bool PeerSession::pastDeadline() const
{
    return deadline_ && Clock::now() >= *deadline_;
}

int PeerSession::fail(const std::string& reason)
{
    JsonLine("error").add("reason", reason).emit();
    std::fprintf(stderr, "zorvinka-peer: %s\n", reason.c_str());
    return 1;
}

void PeerSession::start()
{
    const std::filesystem::path inbox = options_.inbox ? *options_.inbox : Inbox::makeTemporary();
    std::error_code error;
    std::filesystem::create_directories(inbox, error);
    if (!std::filesystem::is_directory(inbox))
        throw std::runtime_error("cannot create the inbox " + inbox.string());
    inbox_ = std::make_unique<Inbox>(std::filesystem::canonical(inbox));

    loop_ = std::make_shared<ThreadEventLoop>();
    TetheringSettings settings;
    settings.DiscoveryPort = options_.port != 0 ? options_.port : pickFreeUdpPort();
    settings.Interfaces = options_.lan ? TInterfaceScope::AllInterfaces : TInterfaceScope::LoopbackOnly;
    settings.Dispatcher = loop_;

    manager_ = std::make_unique<TTetheringManager>(settings);
    manager_->SetText(options_.managerText);
    manager_->SetPassword(options_.pin);
    manager_->SetSynchronizeEvents(true);
    manager_->SetOnRequestManagerPassword(
        [this](TObject*, const std::string&, std::string& password) { password = options_.pin; });
    manager_->SetOnManagerPaired([this](TObject*, const TTetheringManagerInfo& m) { onManagerPaired(m); });
    manager_->SetOnEndProfilesDiscovery([this](TObject*, const TTetheringProfileInfoList&) { onEndProfilesDiscovery(); });
    manager_->SetOnEndManagersDiscovery(
        [this](TObject*, const TTetheringManagerInfoList& managers) { onEndManagersDiscovery(managers); });
    manager_->SetOnRemoteManagerShutdown([](TObject*, const std::string& id) {
        std::fprintf(stderr, "zorvinka-peer: remote manager %s shut down\n", id.c_str());
    });

    profile_ = std::make_unique<TTetheringAppProfile>();
    profile_->SetText(options_.profileText);
    profile_->SetSynchronizeEvents(true);
    profile_->SetOnResourceReceived([this](TObject*, const TRemoteResource& r) { onResourceReceived(r); });
    if (options_.mode == PeerOptions::Mode::Listen) {
        profile_->SetOnRemoteProfileConnected([](TObject*, const TTetheringProfileInfo& remote) {
            JsonLine("connected").add("profile", remote.ProfileText).emit();
        });
    }
    profile_->SetManager(manager_.get());
    if (!manager_->Enabled())
        throw std::runtime_error("the network adapter could not start on discovery port " +
                                 std::to_string(settings.DiscoveryPort));

    JsonLine("ready")
        .add("port", static_cast<std::int64_t>(manager_->DiscoveryPort()))
        .add("inbox", inbox_->folder().string())
        .emit();
}

void PeerSession::shutDown()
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

int PeerSession::run()
{
    std::thread watchdog;
    if (deadline_) {
        watchdog = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, *deadline_ + kWatchdogGrace, [this] { return finished_; })) {
                lock.unlock();
                fail("timed out after " + seconds(*options_.timeoutSeconds));
                std::_Exit(1);
            }
        });
    }

    int status;
    try {
        start();
        status = options_.mode == PeerOptions::Mode::Listen ? runListen() : runDiscover();
    } catch (const std::exception& e) {
        status = fail(e.what());
    }
    shutDown();

    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    if (watchdog.joinable())
        watchdog.join();
    return status;
}

void PeerSession::playTo(const TTetheringProfileInfo& target)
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
    const std::size_t failed = SendPlayer(*profile_, options_.sends).play(target);
    std::lock_guard lock(mutex_);
    sendsFailed_ += failed;
    lastActivity_ = Clock::now();
}

int PeerSession::runListen()
{
    const auto profileLimit = TetheringSettings{}.ProfileDiscoveryLimit + std::chrono::seconds(1);
    std::unique_lock lock(mutex_);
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
        if (!plays_.empty()) {
            const TTetheringProfileInfo target = plays_.front();
            plays_.pop_front();
            lock.unlock();
            playTo(target);
            lock.lock();
            continue;
        }
        if (stopRequested_ || (countReached && !awaitProfiles))
            break;
        if (pastDeadline()) {
            if (options_.exitAfter && !countReached) {
                lock.unlock();
                return fail("only " + std::to_string(received_) + " of " + std::to_string(*options_.exitAfter) +
                            " resources arrived within " + seconds(*options_.timeoutSeconds));
            }
            break;
        }
        auto wake = [&] {
            const bool counted = options_.exitAfter && received_ >= *options_.exitAfter;
            return stopRequested_ || !plays_.empty() || (counted && !awaitProfiles) || pastDeadline();
        };
        auto until = deadline_.value_or(Clock::time_point::max());
        if (awaitProfiles)
            until = std::min(until, *awaitProfiles);
        if (until == Clock::time_point::max())
            changed_.wait(lock, wake);
        else
            changed_.wait_until(lock, until, wake);
    }
    const std::size_t failed = sendsFailed_;
    lock.unlock();
    if (failed)
        return fail(std::to_string(failed) + " resource(s) sent back were not acknowledged");
    return 0;
}

std::string PeerSession::discoverFailure() const
{
    if (matchingFound_.empty())
        return "no manager with the text '" + options_.managerText + "' was found";
    if (pairedAt_.empty())
        return "pairing with " + std::to_string(matchingFound_.size()) +
               " manager(s) failed: they hold a different PIN or did not answer";
    return "the paired managers reported no profile";
}

int PeerSession::runDiscover()
{
    std::unique_lock lock(mutex_);
    // Keep searching until a partner turns up: it may start after us, or a
    // pairing may have failed.
    searchAgain_ = true;
    for (;;) {
        if (stopRequested_) {
            lock.unlock();
            return fail("interrupted");
        }
        if (partner_)
            break;
        if (pastDeadline()) {
            const std::string reason = discoverFailure();
            lock.unlock();
            return fail(reason + " within " + seconds(*options_.timeoutSeconds));
        }
        if (searchAgain_) {
            searchAgain_ = false;
            lock.unlock();
            manager_->DiscoverManagers();
            lock.lock();
            continue;
        }
        auto wake = [this] { return stopRequested_ || partner_ || searchAgain_; };
        if (deadline_)
            changed_.wait_until(lock, *deadline_, wake);
        else
            changed_.wait(lock, wake);
    }
    const TTetheringProfileInfo partner = *partner_;
    lock.unlock();

    if (!profile_->Connect(partner))
        return fail("connecting to profile '" + partner.ProfileText + "' failed");
    JsonLine("connected").add("profile", partner.ProfileText).emit();

    const std::size_t failed = SendPlayer(*profile_, options_.sends).play(partner);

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
            return fail("only " + std::to_string(got) + " of " + std::to_string(*options_.exitAfter) +
                        " resources arrived in time");
        }
    } else {
        // Each arrival restarts the wait, so a partner writing back is heard out.
        while (!stopRequested_) {
            const auto quietUntil = lastActivity_ + kLinger;
            if (Clock::now() >= quietUntil || pastDeadline())
                break;
            changed_.wait_until(lock, deadline_ ? std::min(quietUntil, *deadline_) : quietUntil);
        }
    }
    lock.unlock();
    if (failed)
        return fail(std::to_string(failed) + " of " + std::to_string(options_.sends.size()) +
                    " resources were not acknowledged");
    return 0;
}

void PeerSession::onManagerPaired(const TTetheringManagerInfo& manager)
{
    JsonLine("paired").add("manager", manager.ManagerIdentifier).add("text", manager.ManagerText).emit();
    std::lock_guard lock(mutex_);
    pairedAt_.emplace(manager.ManagerIdentifier, Clock::now());
    changed_.notify_all();
}

void PeerSession::onEndManagersDiscovery(const TTetheringManagerInfoList& managers)
{
    if (options_.mode != PeerOptions::Mode::Discover)
        return;
    const auto paired = manager_->PairedManagers().Snapshot();
    for (const TTetheringManagerInfo& info : managers.Snapshot()) {
        if (info.ManagerText != options_.managerText)
            continue;
        {
            std::lock_guard lock(mutex_);
            matchingFound_.insert(info.ManagerIdentifier);
        }
        const bool already = std::any_of(paired.begin(), paired.end(), [&](const TTetheringManagerInfo& p) {
            return p.ManagerIdentifier == info.ManagerIdentifier;
        });
        if (!already)
            manager_->PairManager(info);
    }
    std::lock_guard lock(mutex_);
    searchAgain_ = true;
    changed_.notify_all();
}

void PeerSession::onEndProfilesDiscovery()
{
    const auto profiles = manager_->RemoteProfiles().Snapshot();
    std::lock_guard lock(mutex_);
    if (options_.mode == PeerOptions::Mode::Discover) {
        if (!partner_ && !profiles.empty()) {
            partner_ = profiles.front();
            changed_.notify_all();
        }
        return;
    }
    if (options_.sends.empty())
        return;
    // The first profile of each manager gets the sends, once per manager.
    for (const TTetheringProfileInfo& profile : profiles) {
        if (served_.insert(profile.ManagerIdentifier).second)
            plays_.push_back(profile);
    }
    changed_.notify_all();
}

void PeerSession::onResourceReceived(const TRemoteResource& resource)
{
    {
        // Past the --exit-after count the peer is on its way out: what still
        // arrives is acknowledged by the framework but not taken.
        std::lock_guard lock(mutex_);
        if (options_.exitAfter && received_ >= *options_.exitAfter)
            return;
    }
    inbox_->receive(resource);
    std::lock_guard lock(mutex_);
    ++received_;
    lastActivity_ = Clock::now();
    changed_.notify_all();
}

} // namespace zorvinka::peer

// What both roles of the peer share over the tethering framework.
#include "PeerSession.h"

#include "PathText.h"

#include "tether/EventDispatcher.h"
#include "tether/HostNetwork.h"
#include "JsonLine.h"
#include "tether/TRemoteResource.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"
#include "tether/TetheringSettings.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zorvinka::peer {

namespace {

// A run that is stuck inside a blocking framework call past its deadline is
// ended this much later, without the usual tear-down.
constexpr std::chrono::seconds kWatchdogGrace{3};

std::uint16_t PickFreeUdpPort()
{
    const std::uint16_t port = tether::FreeUdpPort();
    if (port == 0) throw std::runtime_error("cannot pick a discovery port");
    return port;
}

std::optional<std::chrono::steady_clock::time_point> DeadlineOf(const PeerOptions& options)
{
    if (!options.timeoutSeconds) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(*options.timeoutSeconds));
}

}  // namespace

PeerSession::PeerSession(PeerOptions options) : options_(std::move(options)), deadline_(DeadlineOf(options_)) {}

PeerSession::~PeerSession() { ShutDown(); }

void PeerSession::RequestStop()
{
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
}

bool PeerSession::PastDeadline() const { return deadline_ && Clock::now() >= *deadline_; }

std::string PeerSession::TimeoutText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", options_.timeoutSeconds.value_or(0));
    return text;
}

int PeerSession::Fail(const std::string& reason)
{
    JsonLine("error").Add("reason", reason).Emit();
    std::fprintf(stderr, "zorvinka-peer: %s\n", reason.c_str());
    return 1;
}

void PeerSession::TellPairingFailed(const TPairingOutcome& outcome)
{
    JsonLine line("pair_failed");
    line.Add("manager", outcome.RemoteManager.ManagerIdentifier)
        .Add("reason", tether::PairingResultCode(outcome.Result));
    if (outcome.RetryAfterSeconds > 0) line.Add("retry_after_s", static_cast<std::int64_t>(outcome.RetryAfterSeconds));
    line.Emit();
}

void PeerSession::OpenInbox()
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
}

tether::TetheringSettings PeerSession::Settings() const
{
    tether::TetheringSettings settings;
    settings.discoveryPort = options_.port != 0 ? options_.port : PickFreeUdpPort();
    settings.interfaces = options_.lan ? TInterfaceScope::AllInterfaces : TInterfaceScope::LoopbackOnly;
    settings.dispatcher = loop_;
    if (options_.failureLimit) settings.pairingFailureLimit = *options_.failureLimit;
    settings.log = [verbose = options_.verbose](TLogLevel level, const std::string& line) {
        if (verbose)
            std::fprintf(stderr, "zorvinka-peer: %s%s\n", level == TLogLevel::Debug ? "(debug) " : "", line.c_str());
    };
    return settings;
}

void PeerSession::MakeManager(const tether::TetheringSettings& settings)
{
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
}

void PeerSession::MakeProfile()
{
    profile_ = std::make_unique<TTetheringAppProfile>();
    profile_->SetText(options_.profileText);
    profile_->SetSynchronizeEvents(true);
    profile_->SetOnResourceReceived([this](TObject*, const TRemoteResource& r) { OnResourceReceived(r); });
    ProfileMade(*profile_);
    profile_->SetManager(manager_.get());
}

void PeerSession::Start()
{
    OpenInbox();
    loop_ = std::make_shared<tether::ThreadEventLoop>();
    const tether::TetheringSettings settings = Settings();
    MakeManager(settings);
    MakeProfile();
    if (!manager_->Enabled())
        throw std::runtime_error("the network adapter could not start on discovery port " +
                                 std::to_string(settings.discoveryPort));

    JsonLine("ready")
        .Add("port", static_cast<std::int64_t>(manager_->DiscoveryPort()))
        .Add("inbox", Utf8(inbox_->Folder()))
        .Emit();
    Ready();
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

std::thread PeerSession::StartWatchdog()
{
    if (!deadline_) return {};
    return std::thread([this] {
        bool finished;
        {
            std::unique_lock lock(mutex_);
            finished = changed_.wait_until(lock, *deadline_ + kWatchdogGrace, [this] { return finished_; });
        }
        if (finished) return;
        Fail("timed out after " + TimeoutText());
        RemoveEmptyInbox();
        std::_Exit(1);
    });
}

int PeerSession::Run()
{
    std::thread watchdog = StartWatchdog();
    int status;
    try {
        Start();
        status = Serve();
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

void PeerSession::OnManagerPaired(const TTetheringManagerInfo& manager)
{
    JsonLine("paired").Add("manager", manager.ManagerIdentifier).Add("text", manager.ManagerText).Emit();
    std::lock_guard lock(mutex_);
    ManagerPaired(manager.ManagerIdentifier);
    changed_.notify_all();
}

void PeerSession::OnEndProfilesDiscovery()
{
    const auto profiles = manager_->RemoteProfiles().Snapshot();
    std::lock_guard lock(mutex_);
    ProfilesKnown(profiles);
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

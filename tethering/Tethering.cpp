// The link manager's operations. They run on the GUI thread, and so do the
// handlers of the framework's events, the password request of a pairing
// included: SynchronizeEvents is set on the manager and the profile, so the
// framework's threads hand each event to the settings' dispatcher and wait
// (with no dispatcher they would run it themselves; the window always sets
// one). Off the GUI thread runs only what is handed away here:
// - the work given to a runner (the unpairings, Connect, SendString,
//   SendStream and its progress callback), on the runner's worker thread,
//   or on the caller's thread when no runner is set;
// - the reconnect after a cancelled send, on a thread of its own, which posts
//   its end to the dispatcher;
// - the host firewall's detection, on a thread of the framework's own.
// A send's cancel handler runs on the thread that cancels (the GUI thread),
// or on the worker as the send starts when the cancel came before it.
#include "Tethering.h"

#include "BackgroundReconnect.h"
#include "tether/EventDispatcher.h"
#include "ui/BackgroundWork.h"
#include "ui/MessageBoxSeam.h"
#include "ZorvinkaConventions.h"
#include "common/Files.h"
#include "common/ScopeExit.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace {

// The framework's index error means the partner's profile has gone from the
// list; say that instead of an index.
const char* const kNoRemoteProfile = "Partner není k dispozici: žádný vzdálený profil.";
const char* const kMissingFile = "Chybí soubor k poslání: ";

// Without a runner the call waits where it stands, as it would without a window.
void RunLong(const std::shared_ptr<zorvinka::ui::BackgroundWorkSeam>& runner,
             const std::function<void(zorvinka::ui::WorkProgress&)>& work)
{
    if (runner) {
        runner->Run(work);
        return;
    }
    zorvinka::ui::WorkProgress progress;
    work(progress);
}

bool FileExists(const std::string& path)
{
    zorvinka::common::FileStatus status;
    return zorvinka::common::StatAt(zorvinka::common::kCurrentFolder, path, status, true) == 0 &&
           status.kind != zorvinka::common::EntryKind::Folder;
}

}  // namespace

TTetheringSpravce::TTetheringSpravce(const std::string& AProfileText, const std::string& APassword,
                                     zorvinka::LinkEnvironment environment)
    : messageBox_(std::move(environment.messageBox)), work_(std::move(environment.work)),
      dispatcher_(environment.tethering.dispatcher), log_(environment.tethering.log),
      searchesEverywhere_(environment.tethering.interfaces == TInterfaceScope::AllInterfaces),
      firewallPlaces_(std::move(environment.firewall)), search_(zorvinka::SearchTracker::Rounds::One, ThisHost())
{
    MyTetheringManager = std::make_unique<TTetheringManager>(std::move(environment.tethering));
    MyTetheringManager->SetText(std::string(zorvinka::kManagerText));
    MyTetheringManager->SetPassword(APassword);
    MyTetheringManager->SetSynchronizeEvents(true);

    // Wired before the profile is attached: from then on the manager is live.
    MyTetheringManager->SetOnEndManagersDiscovery(
        [this](TObject* Sender, const TTetheringManagerInfoList& ARemoteManagers) {
            EndManagersDiscovery(Sender, ARemoteManagers);
        });
    MyTetheringManager->SetOnEndProfilesDiscovery(
        [this](TObject* Sender, const TTetheringProfileInfoList& ARemoteProfiles) {
            EndProfilesDiscovery(Sender, ARemoteProfiles);
        });
    MyTetheringManager->SetOnRequestManagerPassword(
        [this](TObject* Sender, const std::string& ARemoteIdentifier, std::string& Password) {
            RequestManagerPassword(Sender, ARemoteIdentifier, Password);
        });
    MyTetheringManager->SetOnRemoteManagerShutdown([this](TObject* Sender, const std::string& AManagerIdentifier) {
        RemoteManagerShutdown(Sender, AManagerIdentifier);
    });
    MyTetheringManager->SetOnPairingOutcome(
        [this](TObject* Sender, const TPairingOutcome& AOutcome) { PairingOutcome(Sender, AOutcome); });

    MyTetheringAppProfile = std::make_unique<TTetheringAppProfile>();
    MyTetheringAppProfile->SetManager(MyTetheringManager.get());
    MyTetheringAppProfile->SetText(AProfileText);
    MyTetheringAppProfile->SetSynchronizeEvents(true);
}

TTetheringSpravce::~TTetheringSpravce()
{
    try {
        ZrusSpravce();
    } catch (...) {}
}

void TTetheringSpravce::ZrusSpravce()
{
    // A stopped manager ends a reconnect under way at once.
    StopCommunication();
    reconnect_.reset();
    reconnectFailed_ = false;
    lifeline_.reset();
    MyTetheringManager.reset();
    MyTetheringAppProfile.reset();
}

void TTetheringSpravce::NajdiZarizeni()
{
    // Each unpairing waits on the partner (or its time limit) in turn, so
    // several of them are long work. The list is taken once; going from its
    // end unpairs in the order the indices gave.
    const std::vector<TTetheringManagerInfo> paired = MyTetheringManager->PairedManagers().Snapshot();
    if (!paired.empty()) {
        RunLong(work_.unpairing, [&](zorvinka::ui::WorkProgress&) {
            for (auto it = paired.rbegin(); it != paired.rend(); ++it) MyTetheringManager->UnPairManager(*it);
        });
    }
    // Started after the unpairing: its wait may hand over events of the last search.
    search_.Started();
    // Asked now, so the answer is there should the search find nobody.
    if (searchesEverywhere_) firewall_ = zorvinka::tether::DetectHostFirewallLater(firewallPlaces_);
    MyTetheringManager->DiscoverManagers(searchAddress_);
}

void TTetheringSpravce::SetSearchAddress(const std::string& Address)
{
    searchAddress_ = Address;
    if (!Address.empty()) log_.Debug("the searches ask " + Address + " directly as well, besides the broadcast");
}

void TTetheringSpravce::EndManagersDiscovery(TObject*, const TTetheringManagerInfoList& ARemoteManagers)
{
    std::vector<TTetheringManagerInfo> ours;
    const int count = ARemoteManagers.Count();
    for (int i = 0; i < count; ++i) {
        const TTetheringManagerInfo info = ARemoteManagers[i];
        if (info.ManagerText == zorvinka::kManagerText) ours.push_back(info);
    }
    SearchEnded(search_.ManagersFound(ours, [this](const TTetheringManagerInfo& info) {
        MyTetheringManager->PairManager(info);
        return MyTetheringManager->PairingState(info.ManagerIdentifier);
    }));
}

void TTetheringSpravce::PairingOutcome(TObject*, const TPairingOutcome& AOutcome)
{
    SearchEnded(search_.PairingEnded(AOutcome));
}

void TTetheringSpravce::SearchEnded(const std::optional<zorvinka::SearchEnd>& end)
{
    // A partner is told by OnDiscoveryEnd, for every discovery that brings one.
    if (!end || end->partnerFound) return;
    WarnOfThisHost(end->failure.failure);
    SearchFailed(end->failure.failure, end->failure.retryAfterSeconds);
}

zorvinka::HostConditions TTetheringSpravce::ThisHost()
{
    zorvinka::HostConditions host;
    host.searchedEverywhere = searchesEverywhere_;
    host.hasLocalNetwork = [] { return zorvinka::tether::HasLocalNetwork(); };
    // Its time limit has passed long since; an answer still missing says nothing.
    host.firewall = [this] {
        const bool answered =
            firewall_.valid() && firewall_.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
        return answered ? firewall_.get() : zorvinka::tether::HostFirewall::None;
    };
    return host;
}

void TTetheringSpravce::WarnOfThisHost(TSearchFailure failure)
{
    using zorvinka::tether::TetheringSettings;
    switch (failure) {
    case TSearchFailure::NoLocalNetwork:
        log_.Warning("the search found nobody: no interface but loopback has an IPv4 broadcast address");
        break;
    case TSearchFailure::NotFoundOnPublicNetwork:
        log_.Warning(
            "the search found nobody, and Windows Defender Firewall guards a network that Windows calls "
            "public: the installer's rule lets the program in on private and domain networks only");
        break;
    case TSearchFailure::NotFoundBehindUfw:
    case TSearchFailure::NotFoundBehindFirewalld: {
        const bool ufw = failure == TSearchFailure::NotFoundBehindUfw;
        log_.Warning(std::string("the search found nobody, and ") + (ufw ? "ufw" : "firewalld") +
                     " is on: it drops discovery answers and connections unless UDP " +
                     std::to_string(TetheringSettings::kProductDiscoveryPort) + "-" +
                     std::to_string(TetheringSettings::kProductReplyPorts.last) + " and TCP " +
                     std::to_string(TetheringSettings::kProductListenPorts.first) + "-" +
                     std::to_string(TetheringSettings::kProductListenPorts.last) + " are open (" +
                     std::string(ufw ? zorvinka::kUfwRemedy : zorvinka::kFirewalldRemedy) + ")");
        break;
    }
    default:
        break;
    }
}

void TTetheringSpravce::SearchFailed(TSearchFailure failure, int retryAfterSeconds)
{
    if (FOnSearchFailed) FOnSearchFailed(this, failure, retryAfterSeconds);
}

void TTetheringSpravce::EndProfilesDiscovery(TObject*, const TTetheringProfileInfoList&)
{
    try {
        NactiProfily();
    } catch (const EListError&) {
        // Paired, but no profile came in time: nothing to connect to.
        SearchEnded(search_.ProfilesArrived(false));
        return;
    }
    SearchEnded(search_.ProfilesArrived(true));
    if (FOnDiscoveryEnd) FOnDiscoveryEnd(this);
}

void TTetheringSpravce::NactiProfily()
{
    pripojeno = false;
    const TTetheringProfileInfo first = MyTetheringManager->RemoteProfiles()[0];
    SetVzdalenyProfil(first.ProfileText);
}

void TTetheringSpravce::RequestManagerPassword(TObject*, const std::string&, std::string& Password)
{
    Password = MyTetheringManager->Password();
}

void TTetheringSpravce::RemoteManagerShutdown(TObject* Sender, const std::string& AManagerIdentifier)
{
    if (FOnRemoteManagerShutdown) FOnRemoteManagerShutdown(Sender, AManagerIdentifier);
    NactiProfily();
    if (FOnDiscoveryEnd) FOnDiscoveryEnd(this);
}

bool TTetheringSpravce::Pripoj(const std::string& ProfileText)
{
    // This attempt's result is the one that counts.
    WaitForReconnect();
    reconnectFailed_ = false;
    const TTetheringProfileInfo target = MyTetheringManager->RemoteProfiles()[0];
    if (target.ProfileText == ProfileText) {
        bool connected = false;
        RunLong(work_.connecting,
                [&](zorvinka::ui::WorkProgress&) { connected = MyTetheringAppProfile->Connect(target); });
        pripojeno = connected;
        if (pripojeno && FOnConnected) FOnConnected(this);
    }
    return pripojeno;
}

bool TTetheringSpravce::PosliText(const std::string& Popis, const std::string& Text, const std::string& Profil)
{
    if (!ConnectedForSend()) return NotSent(TSendFailure::NotConnected);
    FLastSendFailure = TSendFailure::None;
    return Guarded([&] {
        const TTetheringProfileInfo target = MyTetheringManager->RemoteProfiles()[0];
        if (target.ProfileText != Profil) return NotSent(TSendFailure::NotConnected);
        TSendOutcome outcome;
        RunLong(work_.sendingText, [&](zorvinka::ui::WorkProgress&) {
            outcome = MyTetheringAppProfile->TrySendString(target, Popis, Text);
        });
        return SendEnded(target, outcome);
    });
}

bool TTetheringSpravce::PosliSoubor(const std::string& Popis, const std::string& Cesta, const std::string& Profil)
{
    if (!ConnectedForSend()) return NotSent(TSendFailure::NotConnected);
    if (!FileExists(Cesta)) {
        ShowMessage(kMissingFile + Cesta);
        return NotSent(TSendFailure::ShownInBox);
    }
    // Outside the guarded part: an empty profile list reaches the caller.
    FLastSendFailure = TSendFailure::NotConnected;
    const TTetheringProfileInfo target = MyTetheringManager->RemoteProfiles()[0];
    if (target.ProfileText != Profil) return false;
    FLastSendFailure = TSendFailure::None;

    // The stream lives outside the guarded part so it is closed on every path.
    std::unique_ptr<TFileStream> file;
    return Guarded([&] {
        file = std::make_unique<TFileStream>(Cesta, TFileMode::OpenRead);
        return SendEnded(target, SendFile(target, Popis, *file));
    });
}

TSendOutcome TTetheringSpravce::SendFile(const TTetheringProfileInfo& target, const std::string& Popis, TStream& file)
{
    TSendOutcome outcome;
    RunLong(work_.sendingFile, [&](zorvinka::ui::WorkProgress& progress) {
        // Decides between a cancel and the last piece: once that piece goes,
        // the partner has the resource and a cancel comes too late.
        std::mutex gate;
        bool committed = false;
        bool stopped = false;
        progress.SetCancelHandler([&] {
            std::lock_guard lock(gate);
            if (committed || stopped) return;
            stopped = true;
            // Wakes a send blocked on a partner that stopped reading.
            MyTetheringAppProfile->Disconnect(target);
        });
        const zorvinka::common::ScopeExit clear([&progress] { progress.SetCancelHandler(nullptr); });
        try {
            outcome = MyTetheringAppProfile->TrySendStream(
                target, Popis, file, [&](std::uint64_t Sent, std::uint64_t Piece, std::uint64_t Total) {
                    progress.SetTotals(0, Total);
                    progress.SetDone(0, Sent);
                    std::lock_guard lock(gate);
                    if (stopped) return false;
                    if (Sent + Piece >= Total) committed = true;
                    return true;
                });
        } catch (...) {
            std::lock_guard lock(gate);
            if (!stopped) throw;
        }
        // A cancel before the first piece finds the connection gone.
        std::lock_guard lock(gate);
        if (stopped) outcome = {TSendResult::Stopped, "cancelled by the user"};
    });
    return outcome;
}

bool TTetheringSpravce::SendEnded(const TTetheringProfileInfo& target, const TSendOutcome& outcome)
{
    switch (outcome.Result) {
    case TSendResult::Acknowledged:
        FLastSendFailure = TSendFailure::None;
        return true;
    case TSendResult::NotConnected:
    case TSendResult::UnknownProfile:
        // The framework's own error, as a failed send shows it; not when the
        // link was stopped here, for a close.
        if (MyTetheringManager->Enabled()) ShowMessage(outcome.Error);
        FLastSendFailure = TSendFailure::NotConnected;
        break;
    case TSendResult::Broken:
        FLastSendFailure = TSendFailure::LinkBroken;
        break;
    case TSendResult::NotAcknowledged:
        FLastSendFailure = TSendFailure::NotAcknowledged;
        break;
    case TSendResult::Stopped:
        FLastSendFailure = TSendFailure::Cancelled;
        break;
    case TSendResult::SourceFailed:
        ShowMessage(outcome.Error);
        FLastSendFailure = TSendFailure::ShownInBox;
        break;
    }
    // A send that did not arrive closed its connection, or found it gone.
    // It is made again, so that the window shows "Připojeno" only while the
    // partner can be reached: a failed reconnect tells it otherwise. A close
    // inside the box above has released the manager already.
    if (MyTetheringManager && MyTetheringManager->Enabled()) StartReconnect(target);
    return false;
}

bool TTetheringSpravce::ConnectedForSend()
{
    if (!pripojeno) return false;
    // A reconnect under way decides.
    WaitForReconnect();
    return pripojeno;
}

bool TTetheringSpravce::NotSent(TSendFailure why)
{
    FLastSendFailure = why;
    return false;
}

void TTetheringSpravce::TellPartner(const std::string& Popis, const std::string& Text)
{
    if (!pripojeno || !MyTetheringManager->Enabled()) {
        log_.Debug("a status text for the partner was dropped: not connected");
        return;
    }
    TTetheringProfileInfo target;
    try {
        target = MyTetheringManager->RemoteProfiles()[0];
    } catch (const EListError&) {
        log_.Debug("a status text for the partner was dropped: no remote profile");
        return;
    }
    TTetheringAppProfile* profile = MyTetheringAppProfile.get();
    RunInBackground([profile, log = log_, target, Popis, Text] {
        const TSendOutcome outcome = profile->TrySendString(target, Popis, Text);
        if (!outcome.Acknowledged()) log.Warning("a status text did not reach the partner: " + outcome.Error);
        return true;
    });
}

void TTetheringSpravce::StopCommunication()
{
    pripojeno = false;
    if (MyTetheringManager) MyTetheringManager->SetEnabled(false);
}

void TTetheringSpravce::StartReconnect(const TTetheringProfileInfo& target)
{
    TTetheringAppProfile* profile = MyTetheringAppProfile.get();
    RunInBackground([profile, target] { return profile->Connect(target); });
}

void TTetheringSpravce::RunInBackground(std::function<bool()> work)
{
    std::function<void()> ended;
    if (dispatcher_) {
        ended = [dispatcher = dispatcher_, alive = std::weak_ptr<int>(lifeline_), this] {
            dispatcher->Post([alive, this] {
                if (alive.lock()) EndReconnect(true);
            });
        };
    }
    // In the order they were asked for: each runs only when the one before
    // it left the link up, and otherwise ends with its reason.
    std::shared_ptr<zorvinka::BackgroundReconnect> before = std::move(reconnect_);
    reconnect_ = std::make_shared<zorvinka::BackgroundReconnect>(
        [before, work = std::move(work)]() mutable {
            if (before) {
                before->Wait();
                if (!before->Connected()) throw std::runtime_error(before->Why());
                before.reset();
            }
            return work();
        },
        std::move(ended));
}

void TTetheringSpravce::WaitForReconnect()
{
    if (!reconnect_) return;
    if (!reconnect_->Done()) {
        zorvinka::BackgroundReconnect* pending = reconnect_.get();
        RunLong(work_.connecting, [pending](zorvinka::ui::WorkProgress&) { pending->Wait(); });
    }
    EndReconnect(false);
}

void TTetheringSpravce::EndReconnect(bool report)
{
    if (reconnect_ && reconnect_->Done()) {
        const std::shared_ptr<zorvinka::BackgroundReconnect> ended = std::move(reconnect_);
        if (!ended->Connected()) {
            log_.Warning("the connection to the partner could not be made again after a send that lost it: " +
                         ended->Why());
            pripojeno = false;
            reconnectFailed_ = true;
        }
    }
    if (!report || !reconnectFailed_) return;
    reconnectFailed_ = false;
    if (FOnConnectionLost) FOnConnectionLost(this);
}

bool TTetheringSpravce::Guarded(const std::function<bool()>& send)
{
    try {
        return send();
    } catch (const EListError&) {
        ShowMessage(kNoRemoteProfile);
        FLastSendFailure = TSendFailure::NotConnected;
    } catch (const std::exception& e) {
        ShowMessage(e.what());
        FLastSendFailure = TSendFailure::ShownInBox;
    }
    return false;
}

void TTetheringSpravce::SetBT(bool Value)
{
    if (Value == FBT) return;
    FBT = Value;
    MyTetheringManager->SetEnabled(false);
    MyTetheringManager->SetAllowedAdapters(Value ? "Bluetooth" : "Network");
    MyTetheringManager->SetEnabled(true);
}

void TTetheringSpravce::ShowMessage(const std::string& text)
{
    if (messageBox_) messageBox_->ShowMessage(text);
}

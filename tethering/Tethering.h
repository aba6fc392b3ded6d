// The link manager: the system's only user of the tethering framework. It owns
// one manager and one application profile, finds and pairs the partner,
// chooses the partner profile, connects, and sends texts and files to it.
#pragma once

#include "tether/TTetheringAppProfile.h"
#include "tether/HostNetwork.h"
#include "tether/LinkLog.h"
#include "tether/TTetheringManager.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "SearchTracker.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvinka::ui {
class BackgroundWorkSeam;
class MessageBoxSeam;
}  // namespace zorvinka::ui

// Bound methods: an object and one of its methods, invoked only when set.
// TTetheringRemoteManagerShutdownEvent comes with the framework.
using TNotifyEvent = std::function<void(TObject* Sender)>;

using TSearchFailedEvent = std::function<void(TObject* Sender, TSearchFailure Failure, int RetryAfterSeconds)>;

// Not in the product's API: why the last PosliText or PosliSoubor did not
// reach the partner, so that its caller never reports it as arrived.
enum class TSendFailure {
    None,             // the partner acknowledged it
    NotConnected,     // no connection to the partner when the send started (not connected, partner gone)
    LinkBroken,       // the connection broke or the partner went silent during the send
    NotAcknowledged,  // the partner answered with something else than the acknowledgement
    ShownInBox,       // an error the send showed in its box (the file missing or unreadable, ...)
    Cancelled         // the user stopped it
};

namespace zorvinka {
class BackgroundReconnect;
}  // namespace zorvinka

namespace zorvinka {

// Where the link manager's calls that wait on the network run, a runner for
// each kind, so that the window can word each its own way (unset: on the
// caller's thread).
struct LinkWork {
    std::shared_ptr<ui::BackgroundWorkSeam> unpairing;   // a new search lets go of the last one's partners
    std::shared_ptr<ui::BackgroundWorkSeam> connecting;  // also the wait for a reconnect under way
    std::shared_ptr<ui::BackgroundWorkSeam> sendingText;
    // A cancel stops the stream until its last piece has gone.
    std::shared_ptr<ui::BackgroundWorkSeam> sendingFile;
};

// What the link manager needs from its surroundings: where its modal messages
// go, where its long calls run, and the framework's settings (the product's
// defaults unless a test shortens the windows or picks its own discovery port).
struct LinkEnvironment {
    std::shared_ptr<ui::MessageBoxSeam> messageBox;
    LinkWork work;
    tether::TetheringSettings tethering;
    // Where this host's firewalls show themselves (asked on searches of
    // every interface only: loopback passes any firewall).
    tether::HostFirewallPlaces firewall;
};

}  // namespace zorvinka

class TTetheringSpravce : public TObject {
public:
    // Owned; ZrusSpravce releases them (the manager first), or the
    // destructor does when ZrusSpravce was never called.
    std::unique_ptr<TTetheringManager> MyTetheringManager;
    std::unique_ptr<TTetheringAppProfile> MyTetheringAppProfile;

private:
    bool FBT = false;
    TNotifyEvent FOnConnected;
    TNotifyEvent FOnDiscoveryEnd;
    std::string FVzdalenyProfil;
    TTetheringRemoteManagerShutdownEvent FOnRemoteManagerShutdown;
    TSearchFailedEvent FOnSearchFailed;
    TNotifyEvent FOnConnectionLost;

public:
    bool pripojeno = false;

    // VytvorSpravce
    TTetheringSpravce(const std::string& AProfileText, const std::string& APassword,
                      zorvinka::LinkEnvironment environment = {});
    ~TTetheringSpravce() override;
    TTetheringSpravce(const TTetheringSpravce&) = delete;
    TTetheringSpravce& operator=(const TTetheringSpravce&) = delete;

    void ZrusSpravce();
    void NajdiZarizeni();
    void NactiProfily();
    bool Pripoj(const std::string& ProfileText);
    bool PosliText(const std::string& Popis, const std::string& Text, const std::string& Profil);
    bool PosliSoubor(const std::string& Popis, const std::string& Cesta, const std::string& Profil);

    // Handlers of the framework's events.
    void EndManagersDiscovery(TObject* Sender, const TTetheringManagerInfoList& ARemoteManagers);
    void EndProfilesDiscovery(TObject* Sender, const TTetheringProfileInfoList& ARemoteProfiles);
    void RequestManagerPassword(TObject* Sender, const std::string& ARemoteIdentifier, std::string& Password);
    void RemoteManagerShutdown(TObject* Sender, const std::string& AManagerIdentifier);
    void PairingOutcome(TObject* Sender, const TPairingOutcome& AOutcome);

    // Our own: why the last PosliText or PosliSoubor returned false.
    TSendFailure LastSendFailure() const { return FLastSendFailure; }
    // Our own: a status text that no one waits for. It goes once the
    // connection is up, after the reconnect under way if there is one, off
    // this thread and without a box; it is dropped when it cannot go.
    void TellPartner(const std::string& Popis, const std::string& Text);
    // Our own: the first half of ZrusSpravce. Whatever waits on the network
    // for this link manager on another thread (a connect, a send) ends at
    // once; the objects stay until ZrusSpravce.
    void StopCommunication();
    // Our own: work on the link runs in the background (a reconnect, a status
    // text); should it leave the link down, OnConnectionLost follows.
    bool Reconnecting() const { return reconnect_ != nullptr; }
    // Our own: an IPv4 address (dotted) that the searches of NajdiZarizeni
    // also ask directly, besides the broadcast, for a partner that the
    // broadcast does not reach; empty: none.
    void SetSearchAddress(const std::string& Address);
    const std::string& SearchAddress() const { return searchAddress_; }

    bool BT() const { return FBT; }
    void SetBT(bool Value);

    const TNotifyEvent& OnDiscoveryEnd() const { return FOnDiscoveryEnd; }
    void SetDiscoveryEnd(TNotifyEvent Value) { FOnDiscoveryEnd = std::move(Value); }
    const TNotifyEvent& OnConnected() const { return FOnConnected; }
    void SetOnConnected(TNotifyEvent Value) { FOnConnected = std::move(Value); }
    const TTetheringRemoteManagerShutdownEvent& OnRemoteManagerShutdown() const { return FOnRemoteManagerShutdown; }
    void SetOnRemoteManagerShutdown(TTetheringRemoteManagerShutdownEvent Value)
    {
        FOnRemoteManagerShutdown = std::move(Value);
    }
    const TSearchFailedEvent& OnSearchFailed() const { return FOnSearchFailed; }
    void SetOnSearchFailed(TSearchFailedEvent Value) { FOnSearchFailed = std::move(Value); }
    // Not one of the product's callbacks: the connection that a send lost (a
    // cancel closes it too) could not be made again; pripojeno is false.
    const TNotifyEvent& OnConnectionLost() const { return FOnConnectionLost; }
    void SetOnConnectionLost(TNotifyEvent Value) { FOnConnectionLost = std::move(Value); }
    const std::string& VzdalenyProfil() const { return FVzdalenyProfil; }
    void SetVzdalenyProfil(const std::string& Value) { FVzdalenyProfil = Value; }

private:
    std::shared_ptr<zorvinka::ui::MessageBoxSeam> messageBox_;
    zorvinka::LinkWork work_;
    std::shared_ptr<zorvinka::tether::EventDispatcher> dispatcher_;
    zorvinka::tether::LinkLog log_;
    TSendFailure FLastSendFailure = TSendFailure::None;
    // The connection a cancelled send dropped, being made again.
    std::shared_ptr<zorvinka::BackgroundReconnect> reconnect_;
    bool reconnectFailed_ = false;  // and the window has not been told yet
    std::string searchAddress_;
    // Calls posted to the GUI thread check it is still there.
    std::shared_ptr<int> lifeline_ = std::make_shared<int>(0);
    void ShowMessage(const std::string& text);
    // The file's content to target, cancellable until its last piece goes.
    TSendOutcome SendFile(const TTetheringProfileInfo& target, const std::string& Popis, TStream& file);
    // What a send's outcome means for the caller and for the connection.
    bool SendEnded(const TTetheringProfileInfo& target, const TSendOutcome& outcome);
    // After a send that lost the connection (a cancel closes it too): it is
    // made again off this thread, so the send ends at once; the next call on
    // the link waits for it.
    void StartReconnect(const TTetheringProfileInfo& target);
    // Runs work off this thread once what runs there now has left the link
    // up; the link is up afterwards when work says so.
    void RunInBackground(std::function<bool()> work);
    void WaitForReconnect();
    // Takes the result of a reconnect that has ended; tells the window of a
    // failure only when report is set (never in the middle of a send).
    void EndReconnect(bool report);
    // What of this host may be why nobody answered, and its diagnostics line.
    zorvinka::HostConditions ThisHost();
    void WarnOfThisHost(TSearchFailure failure);
    bool searchesEverywhere_ = false;
    zorvinka::tether::HostFirewallPlaces firewallPlaces_;
    std::shared_future<zorvinka::tether::HostFirewall> firewall_;
    // This search's pairings and profiles; it tells once how the search
    // ended (after the host's fields: it asks them).
    zorvinka::SearchTracker search_;
    // Tells the window why the search found no partner, when it found none.
    void SearchEnded(const std::optional<zorvinka::SearchEnd>& end);
    void SearchFailed(TSearchFailure failure, int retryAfterSeconds);
    // The guarded part of a send: an error is shown and the send reports false.
    bool Guarded(const std::function<bool()>& send);
    // pripojeno, once a reconnect under way has ended.
    bool ConnectedForSend();
    // A send that cannot start: false, with its reason.
    bool NotSent(TSendFailure why);
};

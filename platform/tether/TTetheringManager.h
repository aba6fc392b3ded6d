// The tethering manager: finds other managers on the local network, pairs
// with them, learns their application profiles and carries its own profiles'
// connections. Its work runs on framework threads; its events are handed over
// to the GUI thread through the settings' dispatcher when SynchronizeEvents
// is true.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tether/TetheringEvents.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"

namespace zorvinka::tether {
class ManagerCore;
struct FacadeCore;
}
class TTetheringAppProfile;

class TTetheringManager : public TObject {
public:
    explicit TTetheringManager(zorvinka::tether::TetheringSettings settings = {});
    // Release: Enabled becomes false first (pending events are dropped and
    // waiting framework threads let go), then the profiles are detached.
    ~TTetheringManager() override;
    TTetheringManager(const TTetheringManager&) = delete;
    TTetheringManager& operator=(const TTetheringManager&) = delete;

    // Random, fixed for the manager's life, e.g. "{6F9619FF-8B86-D011-B42D-00C04FC964FF}".
    std::string Identifier() const;

    std::string Text() const;
    void SetText(const std::string& value);

    std::string Password() const;
    void SetPassword(const std::string& value);

    bool SynchronizeEvents() const;
    void SetSynchronizeEvents(bool value);

    bool Enabled() const;
    // False: stops the profiles' communication and the adapters and announces
    // the shutdown. True: starts the adapters again; stays false when none starts.
    void SetEnabled(bool value);

    std::string AllowedAdapters() const;
    // "Network" or "Bluetooth"; only while disabled. A change unpairs all.
    void SetAllowedAdapters(const std::string& value);

    const TTetheringManagerInfoList& PairedManagers() const;
    const TTetheringProfileInfoList& RemoteProfiles() const;

    // Starts a search and returns at once; OnEndManagersDiscovery follows.
    // A non-empty target is an IPv4 address asked directly besides the broadcast.
    void DiscoverManagers(const std::string& ATarget = {});
    // Returns at once; pairing and the profile discovery run in the background.
    void PairManager(const TTetheringManagerInfo& AManagerInfo);
    // Not in the product's API. Asked on the thread that handles the events
    // (right after PairManager: whether that call left an outcome to wait for).
    TPairingState PairingState(const std::string& AManagerIdentifier) const;
    // Tells the remote manager (best effort) and removes it before returning.
    void UnPairManager(const TTetheringManagerInfo& AManagerInfo);

    void SetOnEndManagersDiscovery(TEndManagersDiscoveryEvent handler);
    void SetOnEndProfilesDiscovery(TEndProfilesDiscoveryEvent handler);
    void SetOnRequestManagerPassword(TRequestManagerPasswordEvent handler);
    void SetOnRemoteManagerShutdown(TTetheringRemoteManagerShutdownEvent handler);
    void SetOnManagerPaired(TManagerPairedEvent handler);
    void SetOnPairingOutcome(TPairingOutcomeEvent handler);

    // The UDP discovery port and the TCP port of the listener (0 while stopped).
    std::uint16_t DiscoveryPort() const;
    std::uint16_t ListeningPort() const;

private:
    // The framework's own files and its tests reach the core through it
    // (tether/internal/FacadeCore.h).
    friend struct zorvinka::tether::FacadeCore;
    std::shared_ptr<zorvinka::tether::ManagerCore> core_;
};

// The manager facade: the product's property and method surface over ManagerCore.
#include "tether/TTetheringManager.h"

#include "tether/internal/ManagerCore.h"

TTetheringManager::TTetheringManager(zorvinka::tether::TetheringSettings settings)
    : core_(std::make_shared<zorvinka::tether::ManagerCore>(this, std::move(settings)))
{}

TTetheringManager::~TTetheringManager() { core_->Release(); }

std::string TTetheringManager::Identifier() const { return core_->Identifier(); }
std::string TTetheringManager::Text() const { return core_->Text(); }
void TTetheringManager::SetText(const std::string& value) { core_->SetText(value); }
std::string TTetheringManager::Password() const { return core_->Password(); }
void TTetheringManager::SetPassword(const std::string& value) { core_->SetPassword(value); }
bool TTetheringManager::SynchronizeEvents() const { return core_->Synchronize(); }
void TTetheringManager::SetSynchronizeEvents(bool value) { core_->SetSynchronize(value); }
bool TTetheringManager::Enabled() const { return core_->Enabled(); }
void TTetheringManager::SetEnabled(bool value) { core_->SetEnabled(value); }
std::string TTetheringManager::AllowedAdapters() const { return core_->AllowedAdapters(); }
void TTetheringManager::SetAllowedAdapters(const std::string& value) { core_->SetAllowedAdapters(value); }
const TTetheringManagerInfoList& TTetheringManager::PairedManagers() const { return core_->Paired(); }
const TTetheringProfileInfoList& TTetheringManager::RemoteProfiles() const { return core_->RemoteProfiles(); }
void TTetheringManager::DiscoverManagers(const std::string& ATarget) { core_->DiscoverManagers(ATarget); }
void TTetheringManager::PairManager(const TTetheringManagerInfo& AManagerInfo) { core_->PairManager(AManagerInfo); }
TPairingState TTetheringManager::PairingState(const std::string& AManagerIdentifier) const
{
    return core_->PairingState(AManagerIdentifier);
}
void TTetheringManager::UnPairManager(const TTetheringManagerInfo& AManagerInfo) { core_->UnPairManager(AManagerInfo); }

void TTetheringManager::SetOnEndManagersDiscovery(TEndManagersDiscoveryEvent handler)
{
    core_->UpdateHandlers([&](auto& h) { h.endManagers = std::move(handler); });
}

void TTetheringManager::SetOnEndProfilesDiscovery(TEndProfilesDiscoveryEvent handler)
{
    core_->UpdateHandlers([&](auto& h) { h.endProfiles = std::move(handler); });
}

void TTetheringManager::SetOnRequestManagerPassword(TRequestManagerPasswordEvent handler)
{
    core_->UpdateHandlers([&](auto& h) { h.requestPassword = std::move(handler); });
}

void TTetheringManager::SetOnRemoteManagerShutdown(TTetheringRemoteManagerShutdownEvent handler)
{
    core_->UpdateHandlers([&](auto& h) { h.remoteShutdown = std::move(handler); });
}

void TTetheringManager::SetOnManagerPaired(TManagerPairedEvent handler)
{
    core_->UpdateHandlers([&](auto& h) { h.paired = std::move(handler); });
}

void TTetheringManager::SetOnPairingOutcome(TPairingOutcomeEvent handler)
{
    core_->UpdateHandlers([&](auto& h) { h.pairingOutcome = std::move(handler); });
}

std::uint16_t TTetheringManager::DiscoveryPort() const { return core_->Settings().discoveryPort; }
std::uint16_t TTetheringManager::ListeningPort() const { return core_->ListeningPort(); }

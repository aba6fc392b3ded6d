// The link manager's operations. Everything here runs on the GUI thread: the
// framework hands its events over because SynchronizeEvents is set on both
// the manager and the profile.
#include "Tethering.h"

#include "MessageBoxSeam.h"
#include "ZorvinkaConventions.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

// The framework's index error means the partner's profile has gone from the
// list; say that instead of an index.
const char *const kNoRemoteProfile = "Partner není k dispozici: žádný vzdálený profil.";
const char *const kMissingFile = "Chybí soubor k poslání: ";

bool FileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

TTetheringSpravce::TTetheringSpravce(const std::string &aProfileText, const std::string &aPassword,
                                     LinkEnvironment environment)
    : messageBox_(std::move(environment.messageBox))
{
    MyTetheringManager = new TTetheringManager(std::move(environment.tethering));
    MyTetheringManager->SetText(std::string(zorvinka::kManagerText));
    MyTetheringManager->SetPassword(aPassword);
    MyTetheringManager->SetSynchronizeEvents(true);

    // Wired before the profile is attached: from then on the manager is live.
    MyTetheringManager->SetOnEndManagersDiscovery(
        [this](TObject *Sender, const TTetheringManagerInfoList &ARemoteManagers) {
            EndManagersDiscovery(Sender, ARemoteManagers);
        });
    MyTetheringManager->SetOnEndProfilesDiscovery(
        [this](TObject *Sender, const TTetheringProfileInfoList &ARemoteProfiles) {
            EndProfilesDiscovery(Sender, ARemoteProfiles);
        });
    MyTetheringManager->SetOnRequestManagerPassword(
        [this](TObject *Sender, const std::string &ARemoteIdentifier, std::string &Password) {
            RequestManagerPassword(Sender, ARemoteIdentifier, Password);
        });
    MyTetheringManager->SetOnRemoteManagerShutdown(
        [this](TObject *Sender, const std::string &AManagerIdentifier) {
            RemoteManagerShutdown(Sender, AManagerIdentifier);
        });
    MyTetheringManager->SetOnPairingOutcome(
        [this](TObject *Sender, const TPairingOutcome &AOutcome) { PairingOutcome(Sender, AOutcome); });

    MyTetheringAppProfile = new TTetheringAppProfile();
    MyTetheringAppProfile->SetManager(MyTetheringManager);
    MyTetheringAppProfile->SetText(aProfileText);
    MyTetheringAppProfile->SetSynchronizeEvents(true);
}

void TTetheringSpravce::ZrusSpravce()
{
    pripojeno = false;
    if (MyTetheringManager)
        MyTetheringManager->SetEnabled(false);
    delete MyTetheringManager;
    MyTetheringManager = nullptr;
    delete MyTetheringAppProfile;
    MyTetheringAppProfile = nullptr;
}

void TTetheringSpravce::NajdiZarizeni()
{
    const TTetheringManagerInfoList &paired = MyTetheringManager->PairedManagers();
    // Each unpairing removes its own entry; going from the end keeps the
    // indices below it valid.
    const int count = paired.Count();
    for (int i = count - 1; i >= 0; --i) {
        const TTetheringManagerInfo info = paired[i];
        MyTetheringManager->UnPairManager(info);
    }
    MyTetheringManager->DiscoverManagers(std::string());
}

void TTetheringSpravce::EndManagersDiscovery(TObject *, const TTetheringManagerInfoList &ARemoteManagers)
{
    const int count = ARemoteManagers.Count();
    bool found = false;
    for (int i = 0; i < count; ++i) {
        const TTetheringManagerInfo info = ARemoteManagers[i];
        if (info.ManagerText == zorvinka::kManagerText) {
            found = true;
            FPairingRuns.insert(info.ManagerIdentifier);
            MyTetheringManager->PairManager(info);
        }
    }
    if (!found)
        SearchFailed(TSearchFailure::NotFound, 0);
}

void TTetheringSpravce::PairingOutcome(TObject *, const TPairingOutcome &AOutcome)
{
    if (!AOutcome.Initiator || FPairingRuns.erase(AOutcome.RemoteManager.ManagerIdentifier) == 0)
        return;
    if (AOutcome.Result == TPairingResult::Paired)
        FPartnerPaired = true;
    else
        FFailedRuns.push_back(AOutcome);
    if (!FPairingRuns.empty() || FPartnerPaired)
        return;
    // Every run failed: a lock-out with its time says most, then the PIN.
    int lockedFor = 0;
    bool pin = false;
    for (const TPairingOutcome &run : FFailedRuns) {
        if (run.Result == TPairingResult::Locked)
            lockedFor = std::max(lockedFor, run.RetryAfterSeconds);
        pin = pin || run.Result == TPairingResult::PinRefused;
    }
    if (lockedFor > 0)
        SearchFailed(TSearchFailure::Locked, lockedFor);
    else if (pin)
        SearchFailed(TSearchFailure::PinRefused, 0);
    else
        SearchFailed(TSearchFailure::NotFound, 0);
}

void TTetheringSpravce::SearchFailed(TSearchFailure failure, int retryAfterSeconds)
{
    if (FOnSearchFailed)
        FOnSearchFailed(this, failure, retryAfterSeconds);
}

void TTetheringSpravce::EndProfilesDiscovery(TObject *, const TTetheringProfileInfoList &)
{
    NactiProfily();
    if (FOnDiscoveryEnd)
        FOnDiscoveryEnd(this);
}

void TTetheringSpravce::NactiProfily()
{
    pripojeno = false;
    const TTetheringProfileInfo first = MyTetheringManager->RemoteProfiles()[0];
    SetVzdalenyProfil(first.ProfileText);
}

void TTetheringSpravce::RequestManagerPassword(TObject *, const std::string &, std::string &Password)
{
    Password = MyTetheringManager->Password();
}

void TTetheringSpravce::RemoteManagerShutdown(TObject *Sender, const std::string &AManagerIdentifier)
{
    if (FOnRemoteManagerShutdown)
        FOnRemoteManagerShutdown(Sender, AManagerIdentifier);
    NactiProfily();
    if (FOnDiscoveryEnd)
        FOnDiscoveryEnd(this);
}

bool TTetheringSpravce::Pripoj(const std::string &ProfileText)
{
    const TTetheringProfileInfoList &profiles = MyTetheringManager->RemoteProfiles();
    if (profiles[0].ProfileText == ProfileText) {
        const TTetheringProfileInfo target = profiles[0];
        pripojeno = MyTetheringAppProfile->Connect(target);
        if (pripojeno && FOnConnected)
            FOnConnected(this);
    }
    return pripojeno;
}

bool TTetheringSpravce::PosliText(const std::string &Popis, const std::string &Text,
                                  const std::string &Profil)
{
    if (!pripojeno)
        return false;
    return Guarded([&] {
        const TTetheringProfileInfoList &profiles = MyTetheringManager->RemoteProfiles();
        if (profiles[0].ProfileText != Profil)
            return false;
        const TTetheringProfileInfo target = profiles[0];
        return MyTetheringAppProfile->SendString(target, Popis, Text);
    });
}

bool TTetheringSpravce::PosliSoubor(const std::string &Popis, const std::string &Cesta,
                                    const std::string &Profil)
{
    if (!pripojeno)
        return false;
    if (!FileExists(Cesta)) {
        ShowMessage(kMissingFile + Cesta);
        return false;
    }
    // Outside the guarded part: an empty profile list reaches the caller.
    if (MyTetheringManager->RemoteProfiles()[0].ProfileText != Profil)
        return false;

    // The stream lives outside the guarded part so it is closed on every path.
    std::unique_ptr<TFileStream> file;
    return Guarded([&] {
        file = std::make_unique<TFileStream>(Cesta, TFileMode::OpenRead);
        const TTetheringProfileInfo target = MyTetheringManager->RemoteProfiles()[0];
        return MyTetheringAppProfile->SendStream(target, Popis, *file);
    });
}

bool TTetheringSpravce::Guarded(const std::function<bool()> &send)
{
    try {
        return send();
    } catch (const EListError &) {
        ShowMessage(kNoRemoteProfile);
    } catch (const std::exception &e) {
        ShowMessage(e.what());
    }
    return false;
}

void TTetheringSpravce::SetBT(bool Value)
{
    if (Value == FBT)
        return;
    FBT = Value;
    MyTetheringManager->SetEnabled(false);
    MyTetheringManager->SetAllowedAdapters(Value ? "Bluetooth" : "Network");
    MyTetheringManager->SetEnabled(true);
}

void TTetheringSpravce::ShowMessage(const std::string &text)
{
    if (messageBox_)
        messageBox_->ShowMessage(text);
}

#include "support/Partner.h"

#include "support/Loopback.h"

namespace zorvinka::testsupport {

Partner::Partner(std::uint16_t port, const std::string& managerText, const std::string& pin,
                 const std::string& profileText, const std::function<void(tether::TetheringSettings&)>& tweak)
{
    auto s = LoopbackSettings(port, gui);
    if (tweak) tweak(s);
    manager = std::make_unique<TTetheringManager>(s);
    manager->SetText(managerText);
    manager->SetPassword(pin);
    manager->SetOnEndManagersDiscovery([this](TObject*, const TTetheringManagerInfoList& l) {
        std::vector<TTetheringManagerInfo> v;
        for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
        managersFound.Add(v);
    });
    manager->SetOnEndProfilesDiscovery([this](TObject*, const TTetheringProfileInfoList& l) {
        std::vector<TTetheringProfileInfo> v;
        for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
        profilesFound.Add(v);
    });
    manager->SetOnRequestManagerPassword(
        [this](TObject*, const std::string& id, std::string&) { passwordRequests.Add(id); });
    manager->SetOnRemoteManagerShutdown([this](TObject*, const std::string& id) { shutdowns.Add(id); });
    manager->SetOnManagerPaired([this](TObject*, const TTetheringManagerInfo& m) { paired.Add(m); });
    manager->SetOnPairingOutcome([this](TObject*, const TPairingOutcome& o) { outcomes.Add(o); });
    profile = std::make_unique<TTetheringAppProfile>();
    profile->SetText(profileText);
    profile->SetOnResourceReceived([this](TObject*, const TRemoteResource& r) {
        Received x{r.Hint(),
                   r.ResType(),
                   r.Value().AsString(),
                   {},
                   r.Value().DataType(),
                   r.Value().AsInteger(),
                   r.Value().AsBoolean()};
        if (auto* s = r.Value().AsStream()) {
            x.bytes.resize(static_cast<std::size_t>(s->Size()));
            s->Seek(0, TSeekOrigin::Beginning);
            s->ReadBuffer(x.bytes.data(), x.bytes.size());
        }
        if (onResource) onResource(r);
        received.Add(std::move(x));
    });
    profile->SetOnRemoteProfileConnected(
        [this](TObject*, const TTetheringProfileInfo& p) { connections.Add(p.ProfileText); });
    profile->SetManager(manager.get());
}

Partner::~Partner() { Shutdown(); }

void Partner::Shutdown()
{
    // On the GUI thread, so no handler of ours is half-way through; the
    // manager first (its destructor announces the shutdown), then its profile.
    gui->Invoke([this] {
        manager.reset();
        profile.reset();
    });
}

bool Partner::WaitForOutcome(const std::string& managerId, TPairingResult result)
{
    return outcomes.WaitForItem(
        [&](const TPairingOutcome& o) { return o.RemoteManager.ManagerIdentifier == managerId && o.Result == result; });
}

std::set<std::string> Partner::PairedIds() const
{
    std::set<std::string> ids;
    for (const auto& m : paired.Items()) ids.insert(m.ManagerIdentifier);
    return ids;
}

std::set<std::string> Partner::ShutdownIds() const
{
    const auto items = shutdowns.Items();
    return {items.begin(), items.end()};
}

}  // namespace zorvinka::testsupport

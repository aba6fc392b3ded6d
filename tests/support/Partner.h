// The partner of every test that needs one: a framework manager with one
// profile on loopback and a plain thread that plays its GUI thread, with what
// its events brought recorded, so a test waits for them instead of sleeping.
// It serves the framework's tests (both sides of a link), the link manager's
// and the window's (the mobile application's side).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tether/EventDispatcher.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"
#include "tether/TetheringSettings.h"
#include "support/Waiting.h"

namespace zorvinka::testsupport {

struct Received {
    std::string hint;
    TRemoteResourceType type;
    std::string text;
    std::vector<std::uint8_t> bytes;  // a stream's content
    TResourceDataType dataType;
    std::int64_t integer = 0;
    bool boolean = false;
};

class Partner {
public:
    // tweak: changes to the loopback settings, applied before the manager starts.
    Partner(std::uint16_t port, const std::string& managerText, const std::string& pin,
            const std::string& profileText = "P", const std::function<void(tether::TetheringSettings&)>& tweak = {});
    ~Partner();
    Partner(const Partner&) = delete;
    Partner& operator=(const Partner&) = delete;

    std::shared_ptr<tether::ThreadEventLoop> gui = std::make_shared<tether::ThreadEventLoop>();
    std::unique_ptr<TTetheringManager> manager;
    std::unique_ptr<TTetheringAppProfile> profile;
    Recorder<std::vector<TTetheringManagerInfo>> managersFound;
    Recorder<std::vector<TTetheringProfileInfo>> profilesFound;
    Recorder<std::string> passwordRequests;
    Recorder<std::string> shutdowns;  // managers that announced theirs
    Recorder<TTetheringManagerInfo> paired;
    Recorder<TPairingOutcome> outcomes;
    Recorder<Received> received;
    Recorder<std::string> connections;                       // remote profiles that connected to ours
    std::function<void(const TRemoteResource&)> onResource;  // extra behaviour, runs on gui

    std::string Id() const { return manager->Identifier(); }

    // Runs f on this partner's GUI thread, as the application would.
    template <class F>
    auto OnGui(F&& f)
    {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            gui->Invoke(f);
        } else {
            R result{};
            gui->Invoke([&] { result = f(); });
            return result;
        }
    }

    // The outcome of the first run with that manager that ended as result.
    bool WaitForOutcome(const std::string& managerId, TPairingResult result);

    // Identifiers of the managers that paired with this one / announced
    // their shutdown to it.
    std::set<std::string> PairedIds() const;
    std::set<std::string> ShutdownIds() const;

    // Goes away as an application does: the manager announces its shutdown
    // and is released, then its profile.
    void Shutdown();
};

}  // namespace zorvinka::testsupport

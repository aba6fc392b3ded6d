// A link manager on a plain thread that plays the GUI thread, a stand-in for
// the window's three callbacks, and partners that are real framework managers
// on loopback. Every test gets its own discovery port.
#pragma once

#include "EventDispatcher.h"
#include "TetherTestSupport.h"
#include "ScriptedSeams.h"
#include "TTetheringAppProfile.h"
#include "TTetheringManager.h"
#include "Tethering.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace linktest {

using tethertest::DiscoveryPort;

// Polls until pred holds or the limit passes; the limit only bounds a failure.
inline bool WaitFor(const std::function<bool()> &pred) { return tethertest::Eventually(pred); }

// A remote framework manager with one profile, playing the mobile side.
class Partner {
public:
    Partner(std::uint16_t port, const std::string &managerText, const std::string &pin,
            const std::string &profileText, const std::function<void(TetheringSettings &)> &tweak = {});
    ~Partner();

    struct Received {
        std::string hint;
        TRemoteResourceType type;
        std::string content; // text, or the stream's bytes
    };
    std::vector<Received> received() const;
    int connectionsAccepted() const;

    TTetheringManager &manager() { return *manager_; }
    TTetheringAppProfile &profile() { return *profile_; }
    void Shutdown(); // announces the manager's shutdown and releases it

private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    int connections_ = 0;
    std::unique_ptr<TTetheringManager> manager_;
    std::unique_ptr<TTetheringAppProfile> profile_;
};

// What the window does with the callbacks, reduced to a record of them; the
// partner-found callback connects, as the window's does.
class LinkUnderTest {
public:
    explicit LinkUnderTest(std::uint16_t port, const std::string &pin = "123");
    ~LinkUnderTest();

    // Runs on the thread that plays the GUI thread and waits for it.
    void OnGui(const std::function<void()> &call) { loop_->Invoke(call); }
    TTetheringSpravce &link() { return *link_; }

    std::vector<std::string> events() const;
    int count(const std::string &event) const;
    std::shared_ptr<ui::ScriptedMessageBox> messages;
    bool connectOnDiscovery = true;

private:
    void Record(const std::string &event);
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::shared_ptr<ThreadEventLoop> loop_;
    std::unique_ptr<TTetheringSpravce> link_;
};

} // namespace linktest

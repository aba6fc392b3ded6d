// A link manager on a plain thread that plays the GUI thread and a stand-in
// for the window's callbacks; its partners are the shared test partner, real
// framework managers on loopback. Every test gets its own discovery port.
#pragma once

#include "tether/EventDispatcher.h"
#include "support/ScriptedSeams.h"
#include "Tethering.h"
#include "support/Loopback.h"
#include "support/Partner.h"
#include "support/Waiting.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvinka::linktest {

using testsupport::DiscoveryPort;
using testsupport::Partner;

// Polls until pred holds or the limit passes; the limit only bounds a failure.
inline bool WaitFor(const std::function<bool()>& pred) { return testsupport::Eventually(pred); }

// What the window does with the callbacks, reduced to a record of them; the
// partner-found callback connects, as the window's does.
class LinkUnderTest {
public:
    // tweak: changes to the loopback settings of the link manager's framework.
    explicit LinkUnderTest(std::uint16_t port, const std::string& pin = "123",
                           const std::function<void(tether::TetheringSettings&)>& tweak = {}, LinkWork work = {});
    ~LinkUnderTest();

    // Runs on the thread that plays the GUI thread and waits for it.
    void OnGui(const std::function<void()>& call) { loop_->Invoke(call); }
    TTetheringSpravce& Link() { return *link_; }

    std::vector<std::string> Events() const;
    int Count(const std::string& event) const;
    std::shared_ptr<ui::ScriptedMessageBox> messages;
    bool connectOnDiscovery = true;

private:
    void Record(const std::string& event);
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::shared_ptr<tether::ThreadEventLoop> loop_;
    std::unique_ptr<TTetheringSpravce> link_;
};

}  // namespace zorvinka::linktest

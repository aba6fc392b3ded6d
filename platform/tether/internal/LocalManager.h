// This manager as others see it: its identifier, name and texts, the PIN it
// pairs with, whether its events go to the GUI thread, whether it is on,
// and its adapters (discovery and listener) with the port they announce.
// Its lock is the innermost of the manager's: nothing is called under it but
// the discovery's own short lock (a new search is only queued).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tether/internal/ConnectionListener.h"
#include "tether/internal/DiscoveryService.h"
#include "tether/ThreadSafety.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

std::string NewIdentifier();  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", random

class LocalManager {
public:
    explicit LocalManager(std::string name);

    const std::string& Identifier() const { return id_; }
    const std::string& Name() const { return name_; }

    std::string Text() const EXCLUDES(mutex_);
    void SetText(const std::string& v) EXCLUDES(mutex_);
    std::string Password() const EXCLUDES(mutex_);
    void SetPassword(const std::string& v) EXCLUDES(mutex_);
    bool Synchronize() const EXCLUDES(mutex_);
    void SetSynchronize(bool v) EXCLUDES(mutex_);
    std::string AllowedAdapters() const EXCLUDES(mutex_);
    // Only while disabled (else it throws); true when the value changed.
    bool SetAllowedAdapters(const std::string& v) EXCLUDES(mutex_);

    struct State {
        bool enabled = false;
        bool running = false;
    };
    State CurrentState() const EXCLUDES(mutex_);
    // Enabled from now on; false when it is running already.
    bool Enable() EXCLUDES(mutex_);
    void Disable() EXCLUDES(mutex_);

    // The adapters of a start; it is running from here on.
    void Install(std::unique_ptr<ConnectionListener> listener, std::unique_ptr<DiscoveryService> discovery)
        EXCLUDES(mutex_);
    struct Adapters {
        bool wasRunning = false;
        std::unique_ptr<DiscoveryService> discovery;
        std::unique_ptr<ConnectionListener> listener;
    };
    // Not running from here on; the caller stops what it gets.
    Adapters Uninstall() EXCLUDES(mutex_);
    void Search(std::optional<in_addr> target) EXCLUDES(mutex_);
    // Of the discovery since it last started; 0 while stopped.
    std::uint64_t SweepDatagramsSent() const EXCLUDES(mutex_);

    std::uint16_t Port() const { return port_; }
    void SetPort(std::uint16_t port) { port_ = port; }

    HelloMessage MakeHello(ConnectionPurpose purpose, const std::string& to) const EXCLUDES(mutex_);
    DiscoveryAnnounce Announcement() const EXCLUDES(mutex_);

private:
    const std::string id_;
    const std::string name_;
    std::atomic<std::uint16_t> port_{0};

    mutable Mutex mutex_;
    std::string text_ GUARDED_BY(mutex_);
    std::string password_ GUARDED_BY(mutex_);
    bool synchronize_ GUARDED_BY(mutex_) = true;
    bool enabled_ GUARDED_BY(mutex_) = true;
    bool running_ GUARDED_BY(mutex_) = false;
    std::string adapters_ GUARDED_BY(mutex_) = "Network";
    std::unique_ptr<DiscoveryService> discovery_ GUARDED_BY(mutex_);
    std::unique_ptr<ConnectionListener> listener_ GUARDED_BY(mutex_);
};

}  // namespace zorvinka::tether

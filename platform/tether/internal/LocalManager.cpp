/*
 * Holds the manager's own state and builds the hello and announcement messages from it. The
 * identifier and name are fixed at construction and the port is atomic, so they are read without
 * the lock; the rest is guarded by mutex_. Install() and Uninstall() move the adapters in and out,
 * and Search() reaches a discovery only in between.
 */
#include "tether/internal/LocalManager.h"

#include <sodium.h>

#include <cstdio>

#include "tether/TetheringTypes.h"
#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether {

std::string NewIdentifier()
{
    crypto::EnsureSodium();
    std::uint8_t b[16];
    randombytes_buf(b, sizeof b);
    char out[40];
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, 39 with the terminating null, so
    // out has room.
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

LocalManager::LocalManager(std::string name) : id_(NewIdentifier()), name_(std::move(name)) {}

std::string LocalManager::Text() const
{
    MutexLock lock(mutex_);
    return text_;
}

void LocalManager::SetText(const std::string& v)
{
    MutexLock lock(mutex_);
    text_ = v;
}

std::string LocalManager::Password() const
{
    MutexLock lock(mutex_);
    return password_;
}

void LocalManager::SetPassword(const std::string& v)
{
    MutexLock lock(mutex_);
    password_ = v;
}

bool LocalManager::Synchronize() const
{
    MutexLock lock(mutex_);
    return synchronize_;
}

void LocalManager::SetSynchronize(bool v)
{
    MutexLock lock(mutex_);
    synchronize_ = v;
}

std::string LocalManager::AllowedAdapters() const
{
    MutexLock lock(mutex_);
    return adapters_;
}

bool LocalManager::SetAllowedAdapters(const std::string& v)
{
    MutexLock lock(mutex_);
    if (enabled_) throw ETetheringError("Cannot change AllowedAdapters, Manager already started.");
    if (v == adapters_) return false;
    adapters_ = v;
    return true;
}

LocalManager::State LocalManager::CurrentState() const
{
    MutexLock lock(mutex_);
    return {enabled_, running_};
}

bool LocalManager::Enable()
{
    MutexLock lock(mutex_);
    // Enabled alone is not enough: a new manager is enabled but not running, and gets true here so
    // that its first start goes ahead.
    if (enabled_ && running_) return false;
    enabled_ = true;
    return true;
}

void LocalManager::Disable()
{
    MutexLock lock(mutex_);
    enabled_ = false;
}

void LocalManager::Install(std::unique_ptr<ConnectionListener> listener, std::unique_ptr<DiscoveryService> discovery)
{
    MutexLock lock(mutex_);
    listener_ = std::move(listener);
    discovery_ = std::move(discovery);
    running_ = true;
}

// Hands the adapters out instead of stopping them here, because the discovery's callback reaches
// Announcement(), which takes this lock. A second call in a row gives wasRunning false and null
// pointers.
LocalManager::Adapters LocalManager::Uninstall()
{
    MutexLock lock(mutex_);
    Adapters out;
    out.wasRunning = std::exchange(running_, false);
    out.discovery = std::move(discovery_);
    out.listener = std::move(listener_);
    return out;
}

void LocalManager::Search(std::optional<in_addr> target)
{
    MutexLock lock(mutex_);
    if (discovery_) discovery_->Search(target);
}

std::uint64_t LocalManager::SweepDatagramsSent() const
{
    MutexLock lock(mutex_);
    return discovery_ ? discovery_->SweepDatagramsSent() : 0;
}

HelloMessage LocalManager::MakeHello(ConnectionPurpose purpose, const std::string& to) const
{
    HelloMessage h;
    h.purpose = purpose;
    h.fromManager = id_;
    h.toManager = to;
    // Text() takes mutex_ itself, so the lock must not be held here.
    h.fromText = Text();
    h.fromName = name_;
    h.fromPort = port_;
    // Fresh for each hello: PairingSid() joins the nonces of both hellos, 32 bytes each, into a
    // 64-byte session id.
    h.nonce.resize(32);
    randombytes_buf(h.nonce.data(), h.nonce.size());
    return h;
}

DiscoveryAnnounce LocalManager::Announcement() const
{
    DiscoveryAnnounce a;
    a.managerId = id_;
    a.text = Text();
    a.name = name_;
    a.tcpPort = port_;
    return a;
}

}  // namespace zorvinka::tether

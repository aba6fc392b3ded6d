// The state behind TTetheringAppProfile: its identity and handlers, the
// outgoing connections it made with Connect (one per remote profile) and the
// incoming ones remote profiles made to it, each served by a reader that
// acknowledges a complete resource before handing it to the GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tether/internal/Channel.h"
#include "tether/internal/EventHandOver.h"
#include "tether/Stream.h"
#include "tether/internal/ProfileHost.h"
#include "tether/TetheringEvents.h"
#include "tether/ThreadSafety.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

class ReceiveQueue;

class ProfileCore : public std::enable_shared_from_this<ProfileCore> {
public:
    explicit ProfileCore(TObject* owner);
    ~ProfileCore();

    const std::string& Identifier() const { return id_; }
    ProfileRecord Record() const;
    template <class F>
    void Update(F&& f) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        f(record_);
    }
    bool Synchronize() const EXCLUDES(mutex_);
    void SetSynchronize(bool v) EXCLUDES(mutex_);
    void SetOnResourceReceived(TResourceReceivedEvent h) EXCLUDES(mutex_);
    void SetOnRemoteProfileConnected(TRemoteProfileConnectedEvent h) EXCLUDES(mutex_);

    // Attachment to a manager; Detach also closes every connection.
    void Attach(const std::shared_ptr<ProfileHost>& manager) EXCLUDES(mutex_);
    void Detach() EXCLUDES(mutex_);
    std::shared_ptr<ProfileHost> Manager() const EXCLUDES(mutex_);
    // The owning facade is gone: no handler may see it any more.
    void Orphan() EXCLUDES(mutex_);

    bool Connect(const TTetheringProfileInfo& profile) EXCLUDES(mutex_);
    void Disconnect(const TTetheringProfileInfo& profile) EXCLUDES(mutex_);
    // One resource; content is read through fill(dest, max) -> bytes written.
    // Every failure comes back as its reason; a bad description still raises.
    TSendOutcome Send(const TTetheringProfileInfo& profile, const std::string& hint, ValueKind kind, std::uint64_t size,
                      const std::function<std::size_t(std::uint8_t*, std::size_t)>& fill, bool streamCall,
                      const TSendProgressEvent& progress = nullptr) EXCLUDES(mutex_);

    // Called by the manager.
    void ServeIncoming(const std::shared_ptr<Channel>& channel, const ProfileRecord& from,
                       const std::string& fromManager) EXCLUDES(mutex_);
    // manager disabled: pending events dropped, connections closed
    void StopCommunication() EXCLUDES(mutex_);
    void ResumeCommunication() EXCLUDES(mutex_);  // manager enabled again
    void DropConnectionsTo(const std::string& managerId) EXCLUDES(mutex_);

private:
    static std::string Key(const TTetheringProfileInfo& p) { return p.ManagerIdentifier + "/" + p.ProfileIdentifier; }
    DeliveryResult Raise(std::function<void()> call) EXCLUDES(mutex_);
    // The connection's event, then each resource the reader queued, in order.
    void DeliverIncoming(Channel& channel, ReceiveQueue& queue, const TTetheringProfileInfo& sender) EXCLUDES(mutex_);

    const std::string id_;
    // Held only to copy or swap a field, or to cancel or reopen the
    // hand-over (whose lock nests inside it); never while a connection, a
    // handler or the manager is called.
    mutable Mutex mutex_;
    TObject* owner_ GUARDED_BY(mutex_);
    ProfileRecord record_ GUARDED_BY(mutex_);
    bool synchronize_ GUARDED_BY(mutex_) = true;
    TResourceReceivedEvent onResource_ GUARDED_BY(mutex_);
    TRemoteProfileConnectedEvent onConnected_ GUARDED_BY(mutex_);
    std::weak_ptr<ProfileHost> manager_ GUARDED_BY(mutex_);
    std::shared_ptr<EventHandOver> handOver_ GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<Channel>> outgoing_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<Channel>> incoming_ GUARDED_BY(mutex_);
};

}  // namespace zorvinka::tether

// The state behind TTetheringAppProfile: its identity and handlers, the
// outgoing connections it made with Connect (one per remote profile) and the
// incoming ones remote profiles made to it, each served by a reader that
// acknowledges a complete resource before handing it to the GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tether/internal/Channel.h"
#include "tether/internal/EventHandOver.h"
#include "tether/Stream.h"
#include "tether/internal/ProfileHost.h"
#include "tether/TetheringEvents.h"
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
    void Update(F&& f)
    {
        std::lock_guard lock(mutex_);
        f(record_);
    }
    bool Synchronize() const;
    void SetSynchronize(bool v);
    void SetOnResourceReceived(TResourceReceivedEvent h);
    void SetOnRemoteProfileConnected(TRemoteProfileConnectedEvent h);

    // Attachment to a manager; Detach also closes every connection.
    void Attach(const std::shared_ptr<ProfileHost>& manager);
    void Detach();
    std::shared_ptr<ProfileHost> Manager() const;
    // The owning facade is gone: no handler may see it any more.
    void Orphan();

    bool Connect(const TTetheringProfileInfo& profile);
    void Disconnect(const TTetheringProfileInfo& profile);
    // One resource; content is read through fill(dest, max) -> bytes written.
    // Every failure comes back as its reason; a bad description still raises.
    TSendOutcome Send(const TTetheringProfileInfo& profile, const std::string& hint, ValueKind kind, std::uint64_t size,
                      const std::function<std::size_t(std::uint8_t*, std::size_t)>& fill, bool streamCall,
                      const TSendProgressEvent& progress = nullptr);

    // Called by the manager.
    void ServeIncoming(const std::shared_ptr<Channel>& channel, const ProfileRecord& from,
                       const std::string& fromManager);
    void StopCommunication();    // manager disabled: pending events dropped, connections closed
    void ResumeCommunication();  // manager enabled again
    void DropConnectionsTo(const std::string& managerId);

private:
    struct Outgoing {
        std::shared_ptr<Channel> channel;
        std::uint32_t nextSequence = 1;
    };
    static std::string Key(const TTetheringProfileInfo& p) { return p.ManagerIdentifier + "/" + p.ProfileIdentifier; }
    DeliveryResult Raise(std::function<void()> call);
    // The connection's event, then each resource the reader queued, in order.
    void DeliverIncoming(Channel& channel, ReceiveQueue& queue, const TTetheringProfileInfo& sender);

    const std::string id_;
    mutable std::mutex mutex_;
    TObject* owner_;
    ProfileRecord record_;
    bool synchronize_ = true;
    TResourceReceivedEvent onResource_;
    TRemoteProfileConnectedEvent onConnected_;
    std::weak_ptr<ProfileHost> manager_;
    std::shared_ptr<EventHandOver> handOver_;
    std::map<std::string, std::shared_ptr<Outgoing>> outgoing_;
    std::vector<std::weak_ptr<Channel>> incoming_;
};

}  // namespace zorvinka::tether

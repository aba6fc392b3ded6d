// Connections of an application profile: Connect and the sends on the
// caller's thread, the reader of each incoming connection on a worker.
#include "tether/internal/ProfileCore.h"

#include <algorithm>
#include <future>

#include "common/ScopeExit.h"
#include "tether/internal/IncomingResources.h"
#include "tether/internal/LocalManager.h"

namespace zorvinka::tether {

ProfileCore::ProfileCore(TObject* owner) : id_(NewIdentifier()), owner_(owner)
{
    record_.identifier = id_;
    record_.version = 1;
}

ProfileCore::~ProfileCore() = default;

ProfileRecord ProfileCore::Record() const
{
    MutexLock lock(mutex_);
    return record_;
}

bool ProfileCore::Synchronize() const
{
    MutexLock lock(mutex_);
    return synchronize_;
}

void ProfileCore::SetSynchronize(bool v)
{
    MutexLock lock(mutex_);
    synchronize_ = v;
}

void ProfileCore::SetOnResourceReceived(TResourceReceivedEvent h)
{
    MutexLock lock(mutex_);
    onResource_ = std::move(h);
}

void ProfileCore::SetOnRemoteProfileConnected(TRemoteProfileConnectedEvent h)
{
    MutexLock lock(mutex_);
    onConnected_ = std::move(h);
}

// The profile must already be owned by a shared_ptr, or shared_from_this throws. The hand-over is
// in place before the manager learns of the profile, since Raise discards events without one.
void ProfileCore::Attach(const std::shared_ptr<ProfileHost>& manager)
{
    {
        MutexLock lock(mutex_);
        manager_ = manager;
        handOver_ = std::make_shared<EventHandOver>(manager->Dispatcher(), manager->Log());
    }
    manager->RegisterProfile(shared_from_this());
}

// Connections and deliveries end first, while the manager is still set. If the manager is already
// gone, there is nothing to unregister from.
void ProfileCore::Detach()
{
    StopCommunication();
    std::shared_ptr<ProfileHost> manager;
    {
        MutexLock lock(mutex_);
        manager = manager_.lock();
        manager_.reset();
    }
    if (manager) manager->UnregisterProfile(shared_from_this());
}

std::shared_ptr<ProfileHost> ProfileCore::Manager() const
{
    MutexLock lock(mutex_);
    return manager_.lock();
}

// Later deliveries find no owner and skip their handler; the cancelled hand-over deals with those
// already on their way.
void ProfileCore::Orphan()
{
    MutexLock lock(mutex_);
    owner_ = nullptr;
    if (handOver_) handOver_->Cancel();
}

// The hand-over is copied and used with mutex_ free, because a handler may call methods of this
// profile that take mutex_. The copy also keeps it alive if Attach replaces it meanwhile.
DeliveryResult ProfileCore::Raise(std::function<void()> call)
{
    std::shared_ptr<EventHandOver> handOver;
    bool synchronize;
    {
        MutexLock lock(mutex_);
        handOver = handOver_;
        synchronize = synchronize_;
    }
    if (!handOver) return DeliveryResult::Discarded;
    return handOver->Deliver(synchronize, std::move(call));
}

// Deliveries are cancelled before any channel closes. The channels are gathered under the lock but
// closed outside it, so closing never holds up other users of the profile.
void ProfileCore::StopCommunication()
{
    std::vector<std::shared_ptr<Channel>> channels;
    {
        MutexLock lock(mutex_);
        if (handOver_) handOver_->Cancel();
        for (auto& [key, out] : outgoing_) channels.push_back(out);
        outgoing_.clear();
        // Incoming channels are held weakly; one whose serving thread has finished is simply
        // skipped.
        for (auto& w : incoming_)
            if (auto c = w.lock()) channels.push_back(std::move(c));
        incoming_.clear();
    }
    for (auto& c : channels) c->Close();
}

void ProfileCore::ResumeCommunication()
{
    MutexLock lock(mutex_);
    if (handOver_) handOver_->Reopen();
}

void ProfileCore::DropConnectionsTo(const std::string& managerId)
{
    std::vector<std::shared_ptr<Channel>> channels;
    {
        MutexLock lock(mutex_);
        for (auto it = outgoing_.begin(); it != outgoing_.end();) {
            // The slash ends the identifier: dropping "m1" matches "m1/p" but not "m10/p".
            if (it->first.starts_with(managerId + "/")) {
                channels.push_back(it->second);
                it = outgoing_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A send in progress still gets the acknowledgement that is on its way.
    for (auto& c : channels) c->CloseWhenIdle();
}

void ProfileCore::Disconnect(const TTetheringProfileInfo& profile)
{
    std::shared_ptr<Channel> out;
    {
        MutexLock lock(mutex_);
        auto it = outgoing_.find(Key(profile));
        if (it == outgoing_.end()) return;
        out = it->second;
        outgoing_.erase(it);
    }
    out->Close();
}

// Throws when the call cannot be tried at all: no manager, a disabled one, or an unknown partner.
// A failure on the way returns false and is logged.
bool ProfileCore::Connect(const TTetheringProfileInfo& profile)
{
    auto manager = Manager();
    if (!manager) throw ETetheringError("Profile " + id_ + " has no manager");
    if (!manager->Enabled()) throw ETetheringError("Manager " + manager->Identifier() + " is disabled");
    if (!manager->KnowsManager(profile.ManagerIdentifier))
        throw ETetheringError("No adapter can reach profile " + profile.ProfileIdentifier);
    // The old connection goes first, so a failed attempt leaves the profile disconnected.
    Disconnect(profile);

    const auto& s = manager->Settings();
    auto connectDeadline = Clock::now() + s.connectLimit;
    // Counted from the end of the connect limit, not from now: limits of 5 s and 10 s allow 5 s
    // for connecting and 15 s for everything, including the answer about the profile below.
    auto deadline = connectDeadline + s.handshakeLimit;
    auto opened =
        manager->OpenChannel(profile.ManagerIdentifier, ConnectionPurpose::Profile, connectDeadline, deadline);
    if (!opened) {
        manager->Log().Warning("connecting to profile " + profile.ProfileIdentifier + " failed: " + opened.Reason());
        return false;
    }
    const std::shared_ptr<Channel> ch = std::move(*opened);
    try {
        ch->SendSealed(FrameType::ConnectProfile, EncodeConnectProfile({profile.ProfileIdentifier, Record()}),
                       deadline);
        auto f = ch->ReceiveSealed(deadline);
        if (f.type != FrameType::ConnectResult || DecodeU8(f.body) != 1) {
            ch->Close();
            manager->Log().Warning("connecting to profile " + profile.ProfileIdentifier +
                                   " failed: the other side has no such profile");
            return false;
        }
    } catch (const std::exception& e) {
        ch->Close();
        manager->Log().Warning("connecting to profile " + profile.ProfileIdentifier + " failed: " + e.what());
        return false;
    }
    // Set before the channel enters outgoing_, where DropConnectionsTo can find it.
    ch->SetDrainable(true);
    std::shared_ptr<Channel> previous;
    {
        MutexLock lock(mutex_);
        auto& slot = outgoing_[Key(profile)];
        // mutex_ was free during the handshake, so another Connect to the same profile may have
        // filled the slot. The later one stays, and the earlier channel is closed outside the
        // lock.
        previous = std::move(slot);
        slot = ch;
    }
    if (previous) previous->Close();
    return true;
}

// Sends one resource as a begin frame, chunks drawn from fill and a wait for the acknowledgement.
// Failures come back as an outcome, except a hint that is too long, which throws. Once the begin
// frame is being sent, every result but success closes the connection, since the partner was told
// to expect size bytes.
TSendOutcome ProfileCore::Send(const TTetheringProfileInfo& profile, const std::string& hint, ValueKind kind,
                               std::uint64_t size, const std::function<std::size_t(std::uint8_t*, std::size_t)>& fill,
                               bool streamCall, const TSendProgressEvent& progress)
{
    auto manager = Manager();
    std::shared_ptr<Channel> out;
    {
        MutexLock lock(mutex_);
        auto it = outgoing_.find(Key(profile));
        if (it != outgoing_.end()) {
            // A failed send closes its channel but leaves it in outgoing_; the next send removes
            // it here and reports the profile as not connected.
            if (it->second->Closed())
                outgoing_.erase(it);  // broken without a word from the partner
            else
                out = it->second;
        }
    }
    if (!out) {
        // Only stream calls tell an unknown profile from one that is not connected; without a
        // manager they call it unknown too.
        if (streamCall && !(manager && manager->KnowsProfile(profile)))
            return {TSendResult::UnknownProfile, "Can't find profile " + profile.ProfileIdentifier};
        return {TSendResult::NotConnected, "Profile " + profile.ProfileIdentifier + " is not connected"};
    }
    // Tested before anything is sent, so the connection stays usable. The limit is in bytes: 65535
    // pass, 65536 throw.
    if (hint.size() > 0xFFFF) throw ETetheringError("Resource description too long");

    auto& ch = *out;
    Channel::Session session(ch);
    TSendOutcome failed{TSendResult::Broken, {}};
    bool sourceFailed = false;
    try {
        auto sequence = ch.NextRequest();
        ch.SendSealed(FrameType::ResourceBegin, EncodeResourceBegin({sequence, kind, hint, size}));
        // An empty resource skips the loop and consists of the begin frame alone. Otherwise each
        // chunk is full but perhaps the last: a size of two and a half chunk bodies gives two full
        // chunks and a half one.
        for (std::uint64_t left = size; left > 0;) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxChunkBody));
            // Called before each chunk with the bytes already sent, the size of the next chunk and
            // the total; false stops the send.
            if (progress && !progress(size - left, n, size)) {
                if (manager)
                    manager->Log().Debug("a send to profile " + profile.ProfileIdentifier +
                                         " was stopped by its caller; the connection is closed");
                ch.Close();
                return {TSendResult::Stopped, "stopped by the caller"};
            }
            ch.SendSealedFill(FrameType::ResourceChunk, n, [&](std::uint8_t* dest) {
                std::size_t got = 0;
                try {
                    got = fill(dest, n);
                } catch (...) {
                    // Marks an exception of the source before it passes through the channel's
                    // code, so the outer handler can tell it from a broken connection.
                    sourceFailed = true;
                    throw;
                }
                // The size was announced in the begin frame, so a source that ends early cannot be
                // made good by a shorter chunk.
                if (got != n) {
                    sourceFailed = true;
                    throw EStreamError("Stream read error");
                }
                return got;
            });
            left -= n;
        }
        // The last report, with nothing left to send; its answer is ignored, as there is nothing
        // to stop.
        if (progress) progress(size, 0, size);
        // No fixed limit: a partner that is alive but busy keeps pinging.
        auto f = ch.ReceiveAnswer();
        // The number must be that of this request, so an acknowledgement of another one does not
        // pass for success.
        if (f.type == FrameType::ResourceAck && DecodeU32(f.body) == sequence) return {};
        failed = {TSendResult::NotAcknowledged, "the partner answered with something else than the acknowledgement"};
    } catch (const std::exception& e) {
        failed = {sourceFailed ? TSendResult::SourceFailed : TSendResult::Broken, e.what()};
    }
    if (manager) manager->Log().Warning("a send to profile " + profile.ProfileIdentifier + " failed: " + failed.Error);
    ch.Close();
    return failed;
}

// Runs on the serving thread until the queue has no more to give or a delivery is discarded.
// Handlers and owner are copied under mutex_ and called without it, so a handler may use the
// profile.
void ProfileCore::DeliverIncoming(Channel& channel, ReceiveQueue& queue, const TTetheringProfileInfo& sender)
{
    bool delivering = true;
    {
        TRemoteProfileConnectedEvent handler;
        TObject* owner;
        {
            MutexLock lock(mutex_);
            handler = onConnected_;
            owner = owner_;
        }
        // Without a handler, delivery goes on; only a discarded event means tear-down, and then no
        // resource is delivered either.
        if (handler && owner)
            delivering = Raise([handler, owner, sender] { handler(owner, sender); }) != DeliveryResult::Discarded;
    }
    while (delivering) {
        auto received = queue.Pop();
        if (!received) break;
        auto resource = std::make_shared<TRemoteResource>(received->type, std::move(received->hint),
                                                          std::move(received->value), sender);
        TResourceReceivedEvent handler;
        TObject* owner;
        {
            // Read anew for each resource, so a handler set or an owner removed meanwhile counts
            // from the next one on.
            MutexLock lock(mutex_);
            handler = onResource_;
            owner = owner_;
        }
        // With no handler or owner the resource counts as delivered and is dropped, so its memory
        // is still released below.
        auto result =
            handler && owner ? Raise([handler, owner, resource] { handler(owner, *resource); }) : DeliveryResult::Ran;
        resource.reset();  // a spool file goes before its place is freed
        queue.Release(received->memory);
        if (result == DeliveryResult::Discarded) break;  // tear-down: pending deliveries are dropped
        // A handler that fails on a stream ends the connection; what was
        // already acknowledged is still delivered.
        if (result == DeliveryResult::Raised && received->type == TRemoteResourceType::Stream) channel.Close();
    }
}

// Occupies its thread for the whole life of the connection: a second worker reads into the queue
// while this one delivers. The caller's channel pointer keeps the channel alive, as incoming_
// holds it only weakly.
void ProfileCore::ServeIncoming(const std::shared_ptr<Channel>& channel, const ProfileRecord& from,
                                const std::string& fromManager)
{
    std::shared_ptr<ProfileHost> manager = Manager();
    if (!manager) return channel->Close();
    {
        MutexLock lock(mutex_);
        // Ended connections are swept out when a new one arrives, so the list does not grow with
        // each connection ever served. Once listed, the channel can be closed by
        // StopCommunication.
        std::erase_if(incoming_, [](const std::weak_ptr<Channel>& w) { return w.expired(); });
        incoming_.push_back(channel);
    }
    const auto& s = manager->Settings();
    IncomingLimits limits{s.maxResourceSize,   s.maxDataValueSize,   s.spoolThreshold, s.spoolFolder,
                          s.receiveQueueLimit, s.receiveQueueMemory, manager->Log()};
    auto queue = std::make_shared<ReceiveQueue>(limits.queueLimit, limits.queueMemory);
    auto readerDone = std::make_shared<std::promise<void>>();
    auto readerFinished = readerDone->get_future();
    // The reader gets its own copies and shared pointers, and its limits include the log, so it
    // needs nothing of the manager or of this stack frame.
    const bool reading = manager->SpawnWorker(
        [channel, limits, queue, readerDone] {
            // Fulfils the promise even when reading throws; otherwise the wait at the end would
            // never return.
            const common::ScopeExit finished([&readerDone] { readerDone->set_value(); });
            ReadResources(*channel, limits, *queue);
        },
        "the reader of an incoming connection");
    // s may refer into the manager, so it must not be used from here on; the limits were copied
    // before.
    manager.reset();  // neither thread may keep the manager alive
    // No reader means nobody fulfils the promise, so this path must leave before the wait.
    if (!reading) return channel->Close();

    // This thread delivers: first the connection, then each resource in order.
    DeliverIncoming(*channel, *queue,
                    {fromManager, from.identifier, from.text, from.group, from.description, from.version});
    // Delivery may have stopped while the reader is still at work, so both the connection and the
    // queue are closed before waiting for it. Waiting first could block for as long as the partner
    // keeps the connection open.
    channel->Close();
    queue->Close();
    readerFinished.wait();
}

}  // namespace zorvinka::tether

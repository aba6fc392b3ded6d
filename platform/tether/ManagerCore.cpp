// Lifecycle, lists, discovery and events of a manager. The connection work
// (pairing, profile discovery, incoming connections) is in ManagerRequests.cpp.
#include "tether/ManagerCore.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "tether/AnsweringHandshake.h"
#include "tether/ProfileCore.h"
#include "tether/crypto/Sodium.h"

namespace zorvinka::tether {

std::string NewIdentifier()
{
    // libsodium must be initialised before its generator is used. The constructor gets its id
    // here, so StopAdapters can later draw a nonce without initialising again.
    crypto::EnsureSodium();
    std::uint8_t b[16];
    randombytes_buf(b, sizeof b);
    // The text takes 38 characters (32 hex digits, 4 hyphens, 2 braces) and a terminating zero, 39
    // bytes in all.
    char out[40];
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// Members are initialised in the order the class declares them. settings_ comes before log_,
// name_, budget_, handOver_ and tasks_, which read the stored member because the parameter has
// been moved from by then.
ManagerCore::ManagerCore(TObject* owner, TetheringSettings settings)
    : owner_(owner), settings_(std::move(settings)), log_(settings_.log), id_(NewIdentifier()),
      name_(settings_.managerName.empty() ? HostName() : settings_.managerName),
      budget_(settings_.pairingFailures ? settings_.pairingFailures : PairingBudget::ProcessWide()),
      handOver_(settings_.dispatcher, log_), tasks_(settings_.maxWorkerThreads, log_)
{}

// Stops without announcing, so paired managers get no shutdown notice from here; only
// SetEnabled(false), which Release also uses, sends one.
ManagerCore::~ManagerCore() { StopAdapters(false); }

std::string ManagerCore::Text() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

void ManagerCore::SetText(const std::string& v)
{
    std::lock_guard lock(mutex_);
    text_ = v;
}

std::string ManagerCore::Password() const
{
    std::lock_guard lock(mutex_);
    return password_;
}

void ManagerCore::SetPassword(const std::string& v)
{
    std::lock_guard lock(mutex_);
    password_ = v;
}

bool ManagerCore::Synchronize() const
{
    std::lock_guard lock(mutex_);
    return synchronize_;
}

void ManagerCore::SetSynchronize(bool v)
{
    std::lock_guard lock(mutex_);
    synchronize_ = v;
}

bool ManagerCore::Enabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

std::string ManagerCore::AllowedAdapters() const
{
    std::lock_guard lock(mutex_);
    return adapters_;
}

std::uint16_t ManagerCore::ListeningPort() const { return port_; }

// Throws while enabled_ is set, even for an unchanged value, and enabled_ starts out true, so the
// manager must be disabled first. A real change drops the pairing keys and the paired list.
void ManagerCore::SetAllowedAdapters(const std::string& v)
{
    {
        std::lock_guard lock(mutex_);
        if (enabled_) throw ETetheringError("Cannot change AllowedAdapters, Manager already started.");
        if (v == adapters_) return;
        adapters_ = v;
        keys_.clear();
    }
    paired_.Clear();
}

// Holds lifecycle_ for the whole start or stop, but mutex_ only for the flags, because
// StartAdapters and StopAdapters lock mutex_ themselves. A failed start is not thrown: it shows as
// Enabled() being false afterwards.
void ManagerCore::SetEnabled(bool v)
{
    std::lock_guard life(lifecycle_);
    if (v) {
        {
            std::lock_guard lock(mutex_);
            if (enabled_ && running_) return;
            enabled_ = true;
        }
        if (!StartAdapters()) {
            std::lock_guard lock(mutex_);
            enabled_ = false;
        }
    } else {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the tear-down, so that EnsureStarted on another thread gives up at
            // its fast path instead of waiting for lifecycle_.
            enabled_ = false;
        }
        StopAdapters(true);
    }
}

bool ManagerCore::EnsureStarted()
{
    {
        // Fast path without the lifecycle lock: a handler running on a worker
        // must not wait for a tear-down that is joining that worker.
        std::lock_guard lock(mutex_);
        if (!enabled_) return false;
        if (running_) return true;
    }
    // Another thread may have started or disabled the manager while this one waited for
    // lifecycle_, so both flags are read again below.
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (!enabled_) return false;
        if (running_) return true;
    }
    if (StartAdapters()) return true;
    std::lock_guard lock(mutex_);
    // A failed start disables the manager: later calls return false at once and do not retry until
    // SetEnabled(true).
    enabled_ = false;
    return false;
}

bool ManagerCore::StartAdapters()
{
    if (AllowedAdapters() != "Network") return false;  // no Bluetooth transport in this build
    // What the last stop cancelled is reopened before the listener and discovery start, since
    // their callbacks may need workers, profiles and events straight away.
    handOver_.Reopen();
    for (auto& p : ProfilesSnapshot()) p->ResumeCommunication();
    tasks_.Reopen();
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = false;
    }
    stopPipe_.Clear();

    // The discovery callbacks hold the core weakly: the core owns the service, so a shared pointer
    // in them would form a cycle that keeps both alive. Each callback locks it first and does
    // nothing useful once the core is gone.
    std::weak_ptr<ManagerCore> weak = weak_from_this();
    ConnectionLimits limits{settings_.maxIncomingConnections, settings_.maxUnauthenticatedPerSource,
                            settings_.helloLimit, settings_.handshakeLimit};
    auto startHandshake = [this](Fd fd, ConnectionTicket ticket) -> std::unique_ptr<PendingHandshake> {
        return std::make_unique<AnsweringHandshake>(*this, std::move(fd), std::move(ticket));
    };
    auto listener = std::make_unique<ConnectionListener>(settings_.interfaces, settings_.listenPorts, limits, log_,
                                                         std::move(startHandshake));
    if (!listener->Start()) return false;
    // Set before discovery starts, because ownAnnouncement reads port_ for the port it tells
    // others. The failure paths below put it back to 0.
    port_ = listener->Port();

    DiscoveryService::Callbacks cb;
    cb.ownAnnouncement = [weak] {
        DiscoveryAnnounce a;
        if (auto self = weak.lock()) {
            a.managerId = self->id_;
            a.text = self->Text();
            a.name = self->name_;
            a.tcpPort = self->port_;
        }
        return a;
    };
    cb.searchFinished = [weak](std::vector<TTetheringManagerInfo> found) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // Room is made before the results go in; the other way round, the purge could throw
            // out the managers just found.
            self->ForgetUnusedManagers(found.size());
            for (const auto& m : found) self->known_[m.ManagerIdentifier] = m;
        }
        TEndManagersDiscoveryEvent handler;
        self->UpdateHandlers([&](Handlers& h) { handler = h.endManagers; });
        if (!handler) return;
        TTetheringManagerInfoList list(found);
        auto* sender = self->owner_;
        // The event is raised from a worker, so this callback returns without waiting for the
        // handler. The captured self keeps the core alive until the worker is done.
        if (!self->tasks_.Spawn([self, handler, list, sender] { self->Raise([=] { handler(sender, list); }); },
                                "the end of a manager search"))
            self->log_.Warning("a manager search ended, but its result cannot be reported");
    };
    cb.shutdownNoticed = [weak](const ShutdownNotice& notice) {
        auto self = weak.lock();
        return self && self->OnShutdownNotice(notice);
    };
    auto discovery = std::make_unique<DiscoveryService>(settings_, log_, id_, std::move(cb));
    if (!discovery->Start()) {
        listener->Stop();
        port_ = 0;
        return false;
    }
    // std::thread throws system_error when no thread can be created. Discovery and the listener
    // already run by then and are stopped again, so a failed start leaves no adapter behind.
    try {
        keepAlive_ = std::thread([this] { KeepAliveLoop(); });
    } catch (const std::system_error& e) {
        log_.Warning(std::string("cannot start the keep-alive thread: ") + e.what());
        discovery->Stop();
        listener->Stop();
        port_ = 0;
        return false;
    }
    {
        // The adapters become members only after everything has started, so the failure returns
        // above never leave a half-started one for DiscoverManagers to find.
        std::lock_guard lock(adaptersMutex_);
        listener_ = std::move(listener);
        discovery_ = std::move(discovery);
    }
    std::lock_guard lock(mutex_);
    // Set last: EnsureStarted takes running_ as proof that the adapters are in place and skips
    // lifecycle_.
    running_ = true;
    return true;
}

// Works in phases: cut off events, announce, signal the stop, close what threads may be blocked
// on, join, and only then clear the pairing state. It also copes with a manager that never
// started: the adapters are null, nothing is broadcast and there is no thread to join.
void ManagerCore::StopAdapters(bool announce)
{
    // First: nothing more reaches a handler, and waiting threads go free.
    handOver_.Cancel();
    for (auto& p : ProfilesSnapshot()) p->StopCommunication();

    bool wasRunning;
    std::vector<std::pair<std::string, crypto::SecretBytes>> keys;
    {
        std::lock_guard lock(mutex_);
        wasRunning = running_;
        running_ = false;
        // The keys are copied so that the notice's tags can be computed below without holding
        // mutex_.
        keys.assign(keys_.begin(), keys_.end());
    }
    // Own pairing runs wait on this with mutex_; running_ has just changed under that lock, so
    // they wake and see the stop.
    pairingTurn_.notify_all();
    std::unique_ptr<DiscoveryService> discovery;
    std::unique_ptr<ConnectionListener> listener;
    {
        std::lock_guard lock(adaptersMutex_);
        // Taken out of the members so that adaptersMutex_ is not held during the broadcast and the
        // stops; DiscoverManagers then finds null instead of waiting.
        discovery = std::move(discovery_);
        listener = std::move(listener_);
    }
    // Must come before discovery->Stop(). The one notice carries a fresh nonce and a tag for each
    // paired manager, made with that pair's key, so each receiver can check its own.
    if (wasRunning && announce && discovery) {
        ShutdownNotice notice;
        notice.managerId = id_;
        randombytes_buf(notice.nonce.data(), notice.nonce.size());
        for (const auto& [peer, key] : keys)
            notice.tags.push_back({peer, ShutdownTagFor(key.View(), id_, peer, notice.nonce)});
        discovery->Broadcast(notice);
    }
    {
        // Changed under stopMutex_, so a thread that has just found stopping_ false and is about
        // to wait cannot miss the notification.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    stopPipe_.Wake();
    tasks_.Stop();
    if (discovery) discovery->Stop();
    if (listener) listener->Stop();
    {
        // Closing the channels comes before JoinAll, so a worker still using one is not left
        // waiting on its peer. TrackChannel closes those that arrive once it sees stopping_ set.
        std::lock_guard lock(channelMutex_);
        for (auto& w : channels_)
            if (auto c = w.lock()) c->Close();
        channels_.clear();
    }
    // Joining also readies keepAlive_ for the next start: assigning to a std::thread that is still
    // joinable terminates the process.
    if (keepAlive_.joinable()) keepAlive_.join();
    tasks_.JoinAll();
    port_ = 0;
    {
        // Cleared after the joins, when no worker can add to these any more. known_ is kept, so
        // after a restart the managers are still known but must be paired again.
        std::lock_guard lock(mutex_);
        keys_.clear();
        pairing_.clear();
        answering_.clear();
        pairQueue_.clear();
        outcomes_.clear();  // their events could no longer reach anyone
    }
    paired_.Clear();
}

// Profiles hold the manager and profiles_ holds them; emptying the list breaks that cycle. Detach
// runs on the swapped-out copy, without mutex_ held.
void ManagerCore::Release()
{
    SetEnabled(false);
    std::vector<std::shared_ptr<ProfileCore>> profiles;
    {
        std::lock_guard lock(mutex_);
        profiles.swap(profiles_);
    }
    for (auto& p : profiles) p->Detach();
}

// Registering a profile twice keeps one entry. It also starts an enabled manager that is not
// running yet; the profile stays registered if that start fails.
void ManagerCore::RegisterProfile(const std::shared_ptr<ProfileCore>& profile)
{
    {
        std::lock_guard lock(mutex_);
        if (std::find(profiles_.begin(), profiles_.end(), profile) == profiles_.end()) profiles_.push_back(profile);
    }
    EnsureStarted();
}

void ManagerCore::UnregisterProfile(const std::shared_ptr<ProfileCore>& profile)
{
    std::lock_guard lock(mutex_);
    std::erase(profiles_, profile);
}

// Returns a copy, so callers can call into the profiles without mutex_, and a profile unregistered
// meanwhile lives until the loop ends.
std::vector<std::shared_ptr<ProfileCore>> ManagerCore::ProfilesSnapshot() const
{
    std::lock_guard lock(mutex_);
    return profiles_;
}

std::vector<ProfileRecord> ManagerCore::LocalProfiles() const
{
    std::vector<ProfileRecord> out;
    for (auto& p : ProfilesSnapshot()) out.push_back(p->Record());
    return out;
}

// Synchronize() is read for each event, so a change applies from the next one on.
DeliveryResult ManagerCore::Raise(std::function<void()> call)
{
    return handOver_.Deliver(Synchronize(), std::move(call));
}

// An empty target searches without a given address. A malformed one throws before anything is
// started.
void ManagerCore::DiscoverManagers(const std::string& target)
{
    std::optional<in_addr> addr;
    if (!target.empty()) {
        addr = ParseIPv4(target);
        if (!addr) throw ETetheringError("Invalid discovery target " + target);
    }
    if (!EnsureStarted()) throw ETetheringError("Manager " + id_ + " is disabled");
    std::lock_guard lock(adaptersMutex_);
    // A stop may have taken discovery_ away since EnsureStarted returned; the search is then
    // silently dropped.
    if (discovery_) discovery_->Search(addr);
}

bool ManagerCore::WaitStopped(Clock::time_point until)
{
    std::unique_lock lock(stopMutex_);
    return stopCv_.wait_until(lock, until, [this] { return stopping_; });
}

void ManagerCore::TrackChannel(const std::shared_ptr<Channel>& channel)
{
    bool stopping;
    {
        std::lock_guard lock(stopMutex_);
        stopping = stopping_;
    }
    if (stopping) {
        channel->Close();
        return;
    }
    std::lock_guard lock(channelMutex_);
    // Dead and closed channels are pruned whenever one is added, so the list does not grow with
    // every connection ever made.
    std::erase_if(channels_, [](const std::weak_ptr<Channel>& w) {
        auto c = w.lock();
        return !c || c->Closed();
    });
    channels_.push_back(channel);
}

void ManagerCore::KeepAliveLoop()
{
    // Wakes at half the interval but at least once a second: 10 s gives a tick of 1 s, 800 ms one
    // of 400 ms.
    auto tick = std::min<std::chrono::milliseconds>(settings_.keepAliveInterval / 2, std::chrono::seconds(1));
    for (;;) {
        {
            std::unique_lock lock(stopMutex_);
            if (stopCv_.wait_for(lock, tick, [this] { return stopping_; })) return;
        }
        // Strong references are gathered under the lock and used after it, so a slow ping holds up
        // neither TrackChannel nor the closing loop in StopAdapters.
        std::vector<std::shared_ptr<Channel>> live;
        {
            std::lock_guard lock(channelMutex_);
            for (auto& w : channels_)
                if (auto c = w.lock(); c && !c->Closed()) live.push_back(std::move(c));
        }
        for (auto& c : live) {
            auto ended = c->MaybePing(settings_.keepAliveInterval);
            if (!ended) ended = c->DrainIdle();
            if (ended) log_.Warning("closed an idle connection to " + FormatAddress(c->PeerAddress()) + ": " + *ended);
        }
    }
}

// True for managers merely discovered as well; being paired is decided by keys_, not by known_.
bool ManagerCore::KnowsManager(const std::string& managerId) const
{
    std::lock_guard lock(mutex_);
    return known_.count(managerId) > 0;
}

bool ManagerCore::KnowsProfile(const TTetheringProfileInfo& p) const
{
    auto v = remoteProfiles_.Snapshot();
    return std::any_of(v.begin(), v.end(), [&](const TTetheringProfileInfo& q) {
        return q.ManagerIdentifier == p.ManagerIdentifier && q.ProfileIdentifier == p.ProfileIdentifier;
    });
}

void ManagerCore::RaiseEndProfiles(std::vector<TTetheringProfileInfo> reported)
{
    TEndProfilesDiscoveryEvent handler;
    // The handler is copied out and called later. Calling it inside UpdateHandlers would hold
    // handlerMutex_, and a handler that sets a handler would then deadlock.
    UpdateHandlers([&](Handlers& h) { handler = h.endProfiles; });
    if (!handler) return;
    TTetheringProfileInfoList list(std::move(reported));
    auto* sender = owner_;
    Raise([handler, list, sender] { handler(sender, list); });
}

void ManagerCore::ForgetUnusedManagers(std::size_t room)
{
    // Searches add what they found; a host that answers with many made-up
    // managers must not make the list grow for ever. Paired managers and
    // pairings under way are never forgotten.
    const std::size_t limit = 4 * settings_.maxManagersPerSearch;
    // Over the limit, every entry that is neither paired nor being paired goes, not just the
    // excess. With maxManagersPerSearch 50 the limit is 200: 190 known and 10 found stay, 195 and
    // 10 trigger the purge. Managers found again count as new ones here.
    if (known_.size() + room <= limit) return;
    std::erase_if(known_, [&](const auto& entry) { return !keys_.count(entry.first) && !pairing_.count(entry.first); });
}

// Copies the key under mutex_, verifies the tag without the lock, then locks again to remove the
// pairing. The return value tells whether the notice ended a pairing, even if no handler is set or
// the event cannot be delivered.
bool ManagerCore::OnShutdownNotice(const ShutdownNotice& notice)
{
    crypto::SecretBytes key;
    {
        std::lock_guard lock(mutex_);
        auto it = keys_.find(notice.managerId);
        if (it != keys_.end()) key = it->second;
    }
    // Only a paired manager can prove a notice is its own; anything else
    // (a stranger's, forged, replayed after the pairing ended) is dropped
    // here, before it costs a thread or a place in a queue.
    if (key.Empty()) {
        log_.Throttled("shutdown.unpaired", TLogLevel::Warning,
                       "ignored a shutdown notice of " + notice.managerId + ", a manager we are not paired with");
        return false;
    }
    if (!VerifyShutdownTag(notice, id_, key.View())) {
        log_.Throttled("shutdown.forged", TLogLevel::Warning,
                       "ignored a shutdown notice for " + notice.managerId + " that failed verification");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = keys_.find(notice.managerId);
        // Another copy of the same notice may have got here first.
        if (it == keys_.end() || !it->second.SameAs(key)) return false;
        keys_.erase(it);
        known_.erase(notice.managerId);
    }
    // Removed before the event, so its handler already sees the lists without them.
    paired_.RemoveIf([&](const TTetheringManagerInfo& m) { return m.ManagerIdentifier == notice.managerId; });
    remoteProfiles_.RemoveIf([&](const TTetheringProfileInfo& p) { return p.ManagerIdentifier == notice.managerId; });
    for (auto& p : ProfilesSnapshot()) p->DropConnectionsTo(notice.managerId);

    TTetheringRemoteManagerShutdownEvent handler;
    UpdateHandlers([&](Handlers& h) { handler = h.remoteShutdown; });
    if (!handler) return true;
    auto self = shared_from_this();
    auto* sender = owner_;
    // Copied because notice is only a reference and the worker may run after this call has
    // returned.
    auto id = notice.managerId;
    if (!tasks_.Spawn([self, handler, sender, id] { self->Raise([=] { handler(sender, id); }); }, "a shutdown event"))
        log_.Warning("paired manager " + id + " shut down, but the event cannot be delivered");
    return true;
}

namespace {

const char* ResultName(TPairingResult r)
{
    switch (r) {
    case TPairingResult::Paired:
        return "paired";
    case TPairingResult::PinRefused:
        return "the PIN was refused";
    case TPairingResult::Busy:
        return "refused for the moment";
    case TPairingResult::Locked:
        return "locked after repeated failures";
    case TPairingResult::Version:
        return "another protocol version";
    case TPairingResult::NoAnswer:
        return "no answer";
    case TPairingResult::Cancelled:
        return "cancelled";
    }
    return "?";
}

}  // namespace

void ManagerCore::ReportOutcome(TPairingOutcome outcome)
{
    // Builds a line such as "pairing with {id}: refused for the moment (reason), retry after 5 s";
    // the last two parts appear only when set.
    std::string line = std::string(outcome.Initiator ? "pairing with " : "pairing asked by ") +
                       outcome.RemoteManager.ManagerIdentifier + ": " + ResultName(outcome.Result);
    if (!outcome.Reason.empty()) line += " (" + outcome.Reason + ")";
    if (outcome.RetryAfterSeconds > 0) line += ", retry after " + std::to_string(outcome.RetryAfterSeconds) + " s";
    if (outcome.Result == TPairingResult::Paired)
        log_.Debug(line);
    else if (outcome.Initiator)
        log_.Warning(line);
    else  // refusals of what others ask can come at any rate
        log_.Throttled("pairing.answered", TLogLevel::Warning, line);

    TPairingOutcomeEvent handler;
    UpdateHandlers([&](Handlers& h) { handler = h.pairingOutcome; });
    if (!handler) return;
    bool startWorker = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        // Bounded: pairing requests that are refused can arrive at any rate.
        if (outcomes_.size() >= 64) {
            log_.Throttled("pairing.outcomes", TLogLevel::Warning,
                           "a pairing outcome was not reported: 64 are waiting for the GUI thread already");
            return;
        }
        outcomes_.push_back(std::move(outcome));
        // Only the caller that finds the flag false starts a worker; others just append.
        // DeliverOutcomes clears the flag under the same lock as its check for an empty queue, so
        // no outcome is queued behind a worker that has already decided to leave.
        startWorker = !std::exchange(outcomeWorker_, true);
    }
    if (!startWorker) return;
    auto self = weak_from_this().lock();
    if (self && tasks_.Spawn([self] { self->DeliverOutcomes(); }, "pairing outcome events")) return;
    // No worker could be started. The flag is reset so that the next outcome tries again; what is
    // queued by now is lost, though its log lines were written.
    std::lock_guard lock(mutex_);
    outcomeWorker_ = false;
    outcomes_.clear();
}

// At most one worker runs this at a time, which keeps the events in order. It calls Raise with no
// lock held, so more outcomes can be queued meanwhile.
void ManagerCore::DeliverOutcomes()
{
    for (;;) {
        TPairingOutcome outcome;
        {
            std::lock_guard lock(mutex_);
            if (outcomes_.empty()) {
                outcomeWorker_ = false;
                return;
            }
            outcome = std::move(outcomes_.front());
            outcomes_.pop_front();
        }
        TPairingOutcomeEvent handler;
        // Read again for each outcome: a handler replaced midway gets the rest, and outcomes met
        // while none is set are dropped.
        UpdateHandlers([&](Handlers& h) { handler = h.pairingOutcome; });
        if (!handler) continue;
        auto* sender = owner_;
        // Discarded ends the delivery: the remaining outcomes are dropped and the flag is cleared,
        // so a later outcome can start a new worker.
        if (Raise([handler, sender, outcome] { handler(sender, outcome); }) == DeliveryResult::Discarded) {
            std::lock_guard lock(mutex_);
            outcomes_.clear();
            outcomeWorker_ = false;
            return;
        }
    }
}

}  // namespace zorvinka::tether

// Start and stop of a manager, and the wiring of its parts.
#include "tether/internal/ManagerCore.h"

#include <sodium.h>

#include <optional>
#include <tuple>

#include "tether/internal/ProfileCore.h"

namespace zorvinka::tether {
namespace {

// One random nonce serves the whole notice, while each peer gets its own tag, made with the key
// listed for it and over both identifiers. No keys gives a notice without tags.
ShutdownNotice SignedNotice(const std::string& id, const std::vector<std::pair<std::string, crypto::SecretBytes>>& keys)
{
    ShutdownNotice notice;
    notice.managerId = id;
    randombytes_buf(notice.nonce.data(), notice.nonce.size());
    for (const auto& [peer, key] : keys)
        notice.tags.push_back({peer, ShutdownTagFor(key.View(), id, peer, notice.nonce)});
    return notice;
}

}  // namespace

// Lifeline() is passed as a function to call later, since weak_from_this() gives nothing while the
// constructor still runs.
ManagerCore::ManagerCore(TObject* owner, TetheringSettings settings)
    : settings_(std::move(settings)), log_(settings_.log),
      budget_(settings_.pairingFailures ? settings_.pairingFailures : PairingBudget::ProcessWide()),
      local_(settings_.managerName.empty() ? HostName() : settings_.managerName), directory_(local_.Identifier(), log_),
      tasks_(settings_.maxWorkerThreads, log_),
      events_(owner, settings_.dispatcher, log_, local_, tasks_, [this] { return Lifeline(); }),
      supervisor_(settings_.keepAliveInterval, log_),
      dialer_(local_, directory_, supervisor_, settings_.deadAfterSilence),
      control_(settings_, log_, {dialer_, directory_, profiles_, events_, supervisor_}),
      initiator_(
          settings_, log_, {local_, directory_, events_, dialer_, supervisor_, tasks_}, [this] { return Lifeline(); },
          [this](const TTetheringManagerInfo& info, crypto::SecretBytes key) { OnPaired(info, std::move(key)); })
{}

// Stops without a shutdown notice. Lifeline() already gives null by now, as the last shared owner
// is gone.
ManagerCore::~ManagerCore()
{
    MutexLock life(lifecycle_);
    StopAdapters(false);
}

std::shared_ptr<const void> ManagerCore::Lifeline() { return weak_from_this().lock(); }

void ManagerCore::SetAllowedAdapters(const std::string& v)
{
    if (local_.SetAllowedAdapters(v)) directory_.ClearPairings();
}

void ManagerCore::SetEnabled(bool v)
{
    MutexLock life(lifecycle_);
    if (v) {
        if (!local_.Enable()) return;
        // A failed start takes the flag back, so the manager ends up disabled and the caller gets
        // no error from here.
        if (!StartAdapters()) local_.Disable();
    } else {
        // Disabled before the tear-down, so that EnsureStarted() on a worker returns false on its
        // fast path instead of waiting for lifecycle_ while JoinAll() waits for that worker.
        local_.Disable();
        StopAdapters(true);
    }
}

bool ManagerCore::EnsureStarted()
{
    // Fast path without the lifecycle lock: a handler running on a worker
    // must not wait for a tear-down that is joining that worker.
    if (auto state = local_.CurrentState(); !state.enabled || state.running) return state.enabled;
    MutexLock life(lifecycle_);
    // Checked again, since another thread may have started or disabled the manager while this one
    // waited for the lock.
    if (auto state = local_.CurrentState(); !state.enabled || state.running) return state.enabled;
    if (StartAdapters()) return true;
    local_.Disable();
    return false;
}

DiscoveryService::Callbacks ManagerCore::DiscoveryCallbacks()
{
    // Weak, because the core owns the discovery that is given these callbacks: a shared pointer
    // kept there would make a cycle and the core would never go.
    std::weak_ptr<ManagerCore> weak = weak_from_this();
    DiscoveryService::Callbacks cb;
    cb.ownAnnouncement = [weak] {
        auto self = weak.lock();
        return self ? self->local_.Announcement() : DiscoveryAnnounce{};
    };
    cb.searchFinished = [weak](std::vector<TTetheringManagerInfo> found) {
        auto self = weak.lock();
        if (!self) return;
        self->directory_.RecordFound(found, 4 * self->settings_.maxManagersPerSearch);
        self->events_.PostEndManagers(std::move(found));
    };
    cb.shutdownNoticed = [weak](const ShutdownNotice& notice) {
        auto self = weak.lock();
        if (!self || !self->directory_.AcceptShutdown(notice)) return false;
        self->profiles_.DropConnectionsTo(notice.managerId);
        self->events_.PostShutdown(notice.managerId);
        return true;
    };
    return cb;
}

bool ManagerCore::StartAdapters()
{
    if (local_.AllowedAdapters() != "Network") return false;  // no Bluetooth transport in this build
    // Undoes what the last StopAdapters() cancelled, before the listener starts, because a
    // connection can come in as soon as it listens.
    events_.Reopen();
    profiles_.ResumeAll();
    tasks_.Reopen();
    supervisor_.Reopen();

    ConnectionLimits limits{settings_.maxIncomingConnections, settings_.maxUnauthenticatedPerSource,
                            settings_.helloLimit, settings_.handshakeLimit};
    // A plain reference, so the listener must be stopped before this object goes; the destructor
    // does that through StopAdapters().
    AnsweringContext& context = *this;
    auto startHandshake = [&context](Fd fd, ConnectionTicket ticket) -> std::unique_ptr<PendingHandshake> {
        return std::make_unique<AnsweringHandshake>(context, std::move(fd), std::move(ticket));
    };
    auto listener = std::make_unique<ConnectionListener>(settings_.interfaces, settings_.listenPorts, limits, log_,
                                                         std::move(startHandshake));
    if (!listener->Start()) return false;
    // Set before the discovery starts, as Announcement() gives this port to others.
    local_.SetPort(listener->Port());
    auto discovery = std::make_unique<DiscoveryService>(settings_, log_, Identifier(), DiscoveryCallbacks());
    // The keep-alive thread comes last: if either step fails there is no such thread to join, and
    // only the discovery and the listener need undoing.
    if (!discovery->Start() || !supervisor_.StartKeepAlive()) {
        discovery->Stop();
        listener->Stop();
        local_.SetPort(0);
        return false;
    }
    // Open before it counts as running: a call that sees it running finds them taking work.
    directory_.Open();
    initiator_.Open();
    events_.OpenOutcomes();
    local_.Install(std::move(listener), std::move(discovery));
    return true;
}

void ManagerCore::StopAdapters(bool announce)
{
    // First: nothing more reaches a handler, and waiting threads go free.
    events_.Cancel();
    profiles_.StopAll();

    auto adapters = local_.Uninstall();
    initiator_.Close();
    // The keys come out here to tag the notice, which is broadcast before the discovery is
    // stopped.
    const auto keys = directory_.Close();
    events_.CloseOutcomes();
    if (adapters.wasRunning && announce && adapters.discovery)
        adapters.discovery->Broadcast(SignedNotice(Identifier(), keys));
    // Before JoinAll(): a worker in WaitStopped(), or in a connect that watches the wake
    // descriptor, ends now. From here on Track() closes new channels, so CloseAll() below misses
    // none.
    supervisor_.Signal();
    tasks_.Stop();
    if (adapters.discovery) adapters.discovery->Stop();
    if (adapters.listener) adapters.listener->Stop();
    supervisor_.CloseAll();
    tasks_.JoinAll();
    local_.SetPort(0);
    // Cleared after the join, so no worker can add anything behind it.
    initiator_.Clear();
    events_.ClearOutcomes();
    directory_.ClearPairings();
}

void ManagerCore::Release()
{
    SetEnabled(false);
    profiles_.DetachAll();
}

void ManagerCore::RegisterProfile(const std::shared_ptr<ProfileCore>& profile)
{
    // Added first, so that a start made here already finds the profile. It stays registered even
    // when the manager is disabled.
    profiles_.Add(profile);
    EnsureStarted();
}

void ManagerCore::DiscoverManagers(const std::string& target)
{
    std::optional<in_addr> addr;
    if (!target.empty()) {
        // Parsed before EnsureStarted(), so a bad address throws without starting anything; an
        // empty target leaves addr unset.
        addr = ParseIPv4(target);
        if (!addr) throw ETetheringError("Invalid discovery target " + target);
    }
    if (!EnsureStarted()) throw ETetheringError("Manager " + Identifier() + " is disabled");
    local_.Search(addr);
}

void ManagerCore::PairManager(const TTetheringManagerInfo& info)
{
    if (!EnsureStarted()) throw ETetheringError("Manager " + Identifier() + " is disabled");
    initiator_.Request(info);
}

TPairingState ManagerCore::PairingState(const std::string& managerId) const
{
    // The outcome first: a run that paired is keyed before it reports.
    if (events_.OutcomeAwaited(managerId)) return TPairingState::Running;
    return directory_.Keyed(managerId) ? TPairingState::Paired : TPairingState::None;
}

void ManagerCore::OnPaired(const TTetheringManagerInfo& info, crypto::SecretBytes key)
{
    // The key is recorded first, so it is there before the event is raised and the profile
    // discovery begins.
    directory_.RecordPaired(info, std::move(key));
    events_.RaisePaired(info);
    control_.DiscoverProfiles(info);
}

void ManagerCore::DiscoverProfilesLater(const TTetheringManagerInfo& info, crypto::SecretBytes key)
{
    auto self = weak_from_this().lock();
    if (!self) return;
    if (!tasks_.Spawn([self, info, key] { self->OnPaired(info, key); }, "the profile discovery after a pairing"))
        log_.Warning("paired with " + info.ManagerIdentifier + ", but its profiles cannot be discovered now");
}

void ManagerCore::ServeLater(std::shared_ptr<Channel> ch, HelloMessage hello, ConnectionTicket ticket)
{
    auto self = weak_from_this().lock();
    if (!self) return ch->Close();
    // Tracked before the task is handed over, so a stop closes the channel even if no worker has
    // picked it up.
    supervisor_.Track(ch);
    // The ticket is moved in here and moved out again to Serve(); sharing the tuple keeps the
    // lambda copyable.
    auto work = std::make_shared<std::tuple<std::shared_ptr<Channel>, HelloMessage, ConnectionTicket>>(
        ch, std::move(hello), std::move(ticket));
    if (!tasks_.Spawn(
            [self, work] {
                auto& [channel, h, place] = *work;
                self->control_.Serve(channel, h, std::move(place));
            },
            "an authenticated connection"))
        ch->Close();
}

}  // namespace zorvinka::tether

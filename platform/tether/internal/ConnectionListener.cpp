// Accepting connections for the manager and carrying them through their
// handshakes on one thread.
#include "tether/internal/ConnectionListener.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

// Shared by the listener's thread and the tickets' holders; a leaf.
struct ConnectionTicket::Counts {
    Mutex mutex;
    // Rises by one in Authenticated() and falls by one in Release(), so it equals the number of
    // live tickets whose counted_ is set.
    std::size_t authenticated GUARDED_BY(mutex) = 0;
};

// The place moves with the ticket: other ends up with no counts and counted_ false, so its
// destructor gives nothing back and the place is not counted down twice.
ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : counts_(std::move(other.counts_)), source_(other.source_), counted_(other.counted_)
{
    other.counted_ = false;
}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept
{
    if (this != &other) {
        // Gives back the place this ticket held before it takes over the other's; without this the
        // count would stay one too high. The self-move check above keeps a ticket from dropping
        // its own place here.
        Release();
        counts_ = std::move(other.counts_);
        source_ = other.source_;
        counted_ = other.counted_;
        other.counted_ = false;
    }
    return *this;
}

void ConnectionTicket::Authenticated()
{
    // A second call changes nothing, so one ticket takes at most one place; a default-made or
    // moved-from ticket has no counts and takes none.
    if (!counts_ || counted_) return;
    MutexLock lock(counts_->mutex);
    ++counts_->authenticated;
    counted_ = true;
}

void ConnectionTicket::Release()
{
    if (counts_ && counted_) {
        MutexLock lock(counts_->mutex);
        --counts_->authenticated;
    }
    counted_ = false;
    // Comes after the lock's scope has closed: this may be the last reference, and resetting it
    // under the lock would destroy a mutex still held.
    counts_.reset();
}

ConnectionListener::ConnectionListener(TInterfaceScope scope, PortRange ports, ConnectionLimits limits, LinkLog log,
                                       HandshakeFactory startHandshake)
    : scope_(scope), ports_(ports), limits_(limits), log_(std::move(log)), startHandshake_(std::move(startHandshake)),
      counts_(std::make_shared<ConnectionTicket::Counts>())
{}

ConnectionListener::~ConnectionListener() { Stop(); }

// Opens the socket first and starts the thread last, because Run() polls socket_ and wake_ from
// its first round. False means nothing is listening.
bool ConnectionListener::Start()
{
    bool fellBack = false;
    BindFirstFree(
        ports_,
        [this](std::uint16_t port) {
            socket_ = OpenSocket(SocketKind::Stream);
            if (!socket_.Valid()) return false;
            // A port whose last connections linger in TIME_WAIT is still ours
            // to listen on; one another listener holds is not.
            ClaimListeningAddress(socket_.Get());
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(scope_ == TInterfaceScope::LoopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
            a.sin_port = htons(port);
            if (!BindSocket(socket_.Get(), a) || !ListenOn(socket_.Get(), 64)) {
                // A failed try leaves socket_ invalid, which is how the check after BindFirstFree
                // learns that no port was bound.
                socket_.Reset();
                return false;
            }
            return true;
        },
        fellBack);
    if (!socket_.Valid()) return false;
    port_ = LocalPort(socket_.Get());
    if (fellBack)
        log_.Warning("every TCP port of " + std::to_string(ports_.first) + "-" + std::to_string(ports_.last) +
                     " is taken; connections come to port " + std::to_string(port_) +
                     ", which a host firewall may block");
    // Run() returns without clearing the wake that ended it, so a leftover from an earlier Stop()
    // could end the new thread at its first poll.
    wake_.Clear();
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        log_.Warning(std::string("cannot start the connection listener: ") + e.what());
        socket_.Reset();
        return false;
    }
    return true;
}

void ConnectionListener::Stop()
{
    if (thread_.joinable()) {
        wake_.Wake();
        // Only after the join may this thread touch pending_, which belongs to the listener's
        // thread while that runs.
        thread_.join();
    }
    while (!pending_.empty()) Evict(pending_.begin(), "the manager stops", true);
    socket_.Reset();
    port_ = 0;
}

// On false the iterator is dead, so a caller must have taken its successor beforehand. Once
// helloSeen is set, the hello deadline no longer applies to the connection.
bool ConnectionListener::Service(std::list<Pending>::iterator it)
{
    switch (it->handshake->OnReadable()) {
    case PendingHandshake::Progress::AwaitingHello:
        return true;
    case PendingHandshake::Progress::InHandshake:
        it->helloSeen = true;
        return true;
    case PendingHandshake::Progress::Finished:
        pending_.erase(it);
        return false;
    }
    return true;
}

// With A past its hello and then B and C silent, B gives way; if B and C turn out to have whole
// hellos waiting, both are read and A gives way as the oldest. Gives end() when no entry matches,
// or when reading ended those that did.
std::list<ConnectionListener::Pending>::iterator ConnectionListener::PickVictim(const std::uint32_t* source)
{
    auto matches = [&](const Pending& p) { return !source || p.source == *source; };
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto next = std::next(it);
        if (matches(*it) && !it->helloSeen) {
            // Its hello may be waiting unread (a burst of accepts came first):
            // then it is not silent, and must not give way for being slow to be read.
            pollfd p{it->handshake->Descriptor(), POLLIN, 0};
            // The zero timeout only looks, without waiting. Nothing to read makes this one the
            // victim, and so does a hello still incomplete after reading; one that just delivered
            // its hello or ended is passed over.
            if (PollSockets(&p, 1, 0) <= 0 || (Service(it) && !it->helloSeen)) return it;
        }
        it = next;
    }
    return std::find_if(pending_.begin(), pending_.end(), matches);
}

void ConnectionListener::Evict(std::list<Pending>::iterator it, const std::string& reason, bool stopping)
{
    // The handshake is taken out before the entry is erased, so it outlives the entry and
    // Abandon() runs with the list already up to date.
    auto handshake = std::move(it->handshake);
    pending_.erase(it);
    handshake->Abandon(reason, stopping);
}

bool ConnectionListener::Admit(std::uint32_t source)
{
    std::size_t authenticated;
    {
        // Holders on other threads change the count too, so it is copied under the lock. The lock
        // is not kept: a handshake read by PickVictim could mark its ticket authenticated, which
        // takes the same mutex.
        MutexLock lock(counts_->mutex);
        authenticated = counts_->authenticated;
    }
    if (authenticated >= limits_.maxConnections) return false;
    // With 64 places, 60 authenticated and 4 pending are full; evicting one pending leaves 63, and
    // the newcomer makes 64 again.
    auto full = [&] { return authenticated + pending_.size() >= limits_.maxConnections; };
    auto fromSource = [&] {
        return static_cast<std::size_t>(
            std::count_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.source == source; }));
    };
    // Picking a victim reads what has arrived, which may end connections and
    // make room by itself.
    if (full()) {
        auto victim = PickVictim(nullptr);
        // Asked again because reading may have freed a place; then the chosen victim keeps its
        // own.
        if (full()) {
            if (victim == pending_.end()) return false;
            Evict(victim, "its place was given to a newer connection (" + std::to_string(limits_.maxConnections) +
                              " connections at once)");
        }
    }
    // With the default of 8, a ninth pending connection from one address displaces one of that
    // address's own, even when places are free overall. Authenticated connections do not count
    // here.
    if (fromSource() >= limits_.maxUnauthenticatedPerSource) {
        auto victim = PickVictim(&source);
        if (fromSource() >= limits_.maxUnauthenticatedPerSource) {
            if (victim == pending_.end()) return false;
            Evict(victim, "its place was given to a newer connection from the same address (" +
                              std::to_string(limits_.maxUnauthenticatedPerSource) + " at once)");
        }
    }
    return limits_.maxUnauthenticatedPerSource > 0;
}

void ConnectionListener::AcceptAll()
{
    // In batches, so that connections already in their handshake are read
    // between them however fast new ones arrive.
    for (int batch = 0; batch < 64; ++batch) {
        sockaddr_in from{};
        Fd conn = AcceptConnection(socket_.Get(), &from);
        // An invalid descriptor ends the round, and only a shortage of resources is worth a line
        // in the log.
        if (!conn.Valid()) {
            if (const int error = LastSocketError(); OutOfResources(error))
                log_.Throttled("accept", TLogLevel::Warning, "cannot accept a connection: " + SocketErrorText(error));
            return;
        }
        const std::uint32_t source = from.sin_addr.s_addr;
        if (!Admit(source)) {
            // Closed at once, before anything is read.
            log_.Throttled("full", TLogLevel::Warning,
                           "refused a connection from " + FormatAddress(from) +
                               ": every place is held by an authenticated connection");
            continue;
        }
        SetNoDelay(conn.Get());
        const auto now = Clock::now();
        Pending p;
        p.source = source;
        // With the default limits, a connection has 3 s for its hello and 10 s for everything; an
        // early hello does not extend the 10 s.
        p.helloDeadline = now + limits_.helloLimit;
        p.deadline = now + limits_.handshakeLimit;
        p.handshake = startHandshake_(std::move(conn), ConnectionTicket(counts_, source));
        // Appending keeps the list oldest first, the order PickVictim relies on. The factory may
        // return null, and then there is nothing to track.
        if (p.handshake) pending_.push_back(std::move(p));
    }
}

void ConnectionListener::ExpireDeadlines()
{
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Evict() erases the entry, so its successor is fetched first.
        auto next = std::next(it);
        if (now >= it->deadline)
            Evict(it, "it did not finish its handshake in time");
        else if (!it->helloSeen && now >= it->helloDeadline)
            Evict(it, "it sent no hello in time");
        it = next;
    }
}

// Each round expires what is overdue, sleeps until a socket is ready or the nearest deadline
// comes, then reads handshakes and accepts. A timeout just starts the next round, where
// ExpireDeadlines() does the evicting.
void ConnectionListener::Run()
{
    std::vector<pollfd> fds;
    std::vector<std::list<Pending>::iterator> order;
    for (;;) {
        ExpireDeadlines();
        std::optional<Clock::time_point> next;
        // Slots 0 and 1 are the listening socket and the wake pipe, so the connection in order[i]
        // sits at fds[i + 2]; the two vectors must be filled in step.
        fds.assign({{socket_.Get(), POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}});
        order.clear();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            fds.push_back({it->handshake->Descriptor(), POLLIN, 0});
            // Erasing one list entry leaves iterators to the others valid, so Service() may drop
            // one connection while the rest of order is still to be read.
            order.push_back(it);
            auto due = it->helloSeen ? it->deadline : std::min(it->deadline, it->helloDeadline);
            if (!next || due < *next) next = due;
        }
        int r = PollSockets(fds.data(), fds.size(), PollTimeout(next));
        if (const int error = r < 0 ? LastSocketError() : 0; r < 0 && !Interrupted(error)) {
            log_.Warning("the connection listener stopped: " + SocketErrorText(error));
            return;
        }
        if (r <= 0) continue;
        // Leaves before any more reading or accepting; Stop() abandons the pending connections
        // after the join.
        if (fds[1].revents) return;
        // Connections first: an accept below may evict one of them.
        for (std::size_t i = 0; i < order.size(); ++i)
            if (fds[i + 2].revents) Service(order[i]);
        // Accepting may erase entries that order still points to, so order is not used again until
        // the next round has rebuilt it.
        if (fds[0].revents & POLLIN) AcceptAll();
    }
}

}  // namespace zorvinka::tether

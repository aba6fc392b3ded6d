// UDP discovery: broadcast queries, the unicast sweep, unicast announcements,
// shutdown notices.
#include "tether/internal/DiscoveryService.h"

#include <algorithm>
#include <random>
#include <system_error>

#include <sodium.h>

namespace zorvinka::tether {
namespace {

// Finds other managers over UDP and answers those that look for us. One thread, in Run, polls both
// sockets and also carries out the timed steps of each search: repeated queries, a unicast sweep
// if nobody has answered, and the final report. Search and Stop change the shared state under
// mutex_ and then wake that thread. Incoming datagrams pass from ReceiveOn through ParseDatagram
// to Handle, which answers queries, files announcements under the search with the same id and
// hands shutdown notices to a callback. Start has to succeed first, because queries carry the
// reply port it obtains.
std::uint32_t RandomSearchId()
{
    // Zero is what searchId holds by default, so an announcement whose field was never filled in
    // matches no search.
    std::uint32_t id = 0;
    while (id == 0) id = randombytes_random();
    return id;
}

}  // namespace

DiscoveryService::DiscoveryService(const TetheringSettings& settings, LinkLog log, std::string ownId,
                                   Callbacks callbacks)
    : settings_(settings), log_(std::move(log)), ownId_(std::move(ownId)), callbacks_(std::move(callbacks))
{}

// Joins the thread before the members it uses go away; destroying a std::thread that is still
// joinable would end the process.
DiscoveryService::~DiscoveryService() { Stop(); }

bool DiscoveryService::Start()
{
    shared_ = BindUdp(settings_.discoveryPort, true);
    bool fellBack = false;
    // Each attempt overwrites reply_, so the socket of the successful attempt is the one that
    // stays. If none succeeds, reply_ is left invalid and the check below fails the start.
    BindFirstFree(
        settings_.replyPorts,
        [this](std::uint16_t port) {
            reply_ = BindUdp(port, false);
            return reply_.Valid();
        },
        fellBack);
    if (!shared_.Valid() || !reply_.Valid()) return false;
    // Asked of the socket itself, because after a fallback the port lies outside the configured
    // range. Each query carries this number.
    replyPort_ = LocalPort(reply_.Get());
    if (fellBack)
        log_.Warning("every UDP port of " + std::to_string(settings_.replyPorts.first) + "-" +
                     std::to_string(settings_.replyPorts.last) + " is taken; discovery answers come to port " +
                     std::to_string(replyPort_) + ", which a host firewall may block");
    {
        MutexLock lock(mutex_);
        // Must be cleared before the thread exists: after an earlier Stop, Run would otherwise
        // return on its first pass.
        stopping_ = false;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        log_.Warning(std::string("cannot start discovery: ") + e.what());
        return false;
    }
    return true;
}

// The flag is set under the lock, but the join happens after its release, since Run needs the same
// lock to see the flag. Must not be called from a callback that runs on the discovery thread,
// which would then join itself.
void DiscoveryService::Stop()
{
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        for (const auto& s : searches_) SaySweepCutShort(s);
        searches_.clear();
    }
    wake_.Wake();
    // Not joinable if Start never got as far as the thread or Stop has already run, so a repeated
    // Stop does no harm.
    if (thread_.joinable()) thread_.join();
}

// Only queues the search. The discovery thread sends the first query, which is due at once because
// nextQuery is set to the present.
void DiscoveryService::Search(std::optional<in_addr> target)
{
    {
        MutexLock lock(mutex_);
        ActiveSearch s;
        s.id = RandomSearchId();
        auto now = Clock::now();
        s.end = now + settings_.managerSearchWindow;
        s.nextQuery = now;
        s.target = target;
        // A scope of loopback alone has no neighbours to ask.
        if (settings_.interfaces == TInterfaceScope::AllInterfaces && settings_.sweepDatagramsPerSecond > 0)
            s.sweepAt = now + settings_.sweepAfter;
        searches_.push_back(std::move(s));
    }
    // The thread may be asleep until a deadline computed before this search existed, up to an hour
    // away.
    wake_.Wake();
}

// Sends on the caller's thread through reply_, without taking mutex_, so Start must have succeeded
// before. The datagram is encoded once for all addresses, and a length_error from EncodeDatagram
// reaches the caller.
void DiscoveryService::Broadcast(const DiscoveryDatagram& datagram)
{
    auto bytes = EncodeDatagram(datagram);
    for (int round = 0; round < 2; ++round) {
        for (const auto& addr : BroadcastAddresses(settings_.interfaces)) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr = addr;
            to.sin_port = htons(settings_.discoveryPort);
            SendDatagram(reply_.Get(), bytes.data(), bytes.size(), to);
        }
    }
}

void DiscoveryService::SendQueries(ActiveSearch& s)
{
    DiscoveryQuery q{ownId_, s.id, replyPort_};
    auto bytes = EncodeDatagram(q);
    // Read at every round: an interface may come up or go during the window.
    const auto interfaces = BroadcastTargets(settings_.interfaces);
    // Logged only when the set of interfaces changes, not at every round. Run uses the stored text
    // again in its warning when the search finds nothing.
    if (auto via = DescribeTargets(interfaces); via != s.via) {
        s.via = std::move(via);
        log_.Debug("search " + std::to_string(s.id) + " asks via " + s.via);
    }
    std::vector<in_addr> targets;
    for (const auto& t : interfaces) targets.push_back(t.address);
    if (s.target) targets.push_back(*s.target);
    for (const auto& addr : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = addr;
        to.sin_port = htons(settings_.discoveryPort);
        SendDatagram(reply_.Get(), bytes.data(), bytes.size(), to);
    }
}

void DiscoveryService::StartSweep(ActiveSearch& s)
{
    // The callback runs with mutex_ held, so a slow one holds up Search and Stop.
    const auto plan = PlanSweep(callbacks_.interfaces ? callbacks_.interfaces() : UpInterfaceAddresses());
    const std::string opening = "search " + std::to_string(s.id) + " found no manager in " +
                                std::to_string(settings_.sweepAfter.count()) + " ms; ";
    if (plan.empty()) {
        log_.Debug(opening +
                   "it has no neighbours to ask by unicast (loopback, point-to-point and tunnel interfaces are "
                   "not swept)");
        // The sweep stays empty and Run has already reset sweepAt, so this search does not try
        // again.
        return;
    }
    for (const auto& i : plan) s.sweepTargets.insert(s.sweepTargets.end(), i.targets.begin(), i.targets.end());
    // The pacer counts positions in sweepTargets, so the list must not change from here on.
    s.sweep.emplace(s.sweepTargets.size(), settings_.sweepDatagramsPerSecond);
    log_.Debug(opening + "it asks " + std::to_string(s.sweepTargets.size()) + " addresses by unicast on UDP port " +
               std::to_string(settings_.discoveryPort) + ", at most " +
               std::to_string(settings_.sweepDatagramsPerSecond) + " a second: " + DescribeSweep(plan));
}

void DiscoveryService::SendSweep(ActiveSearch& s, Clock::time_point now)
{
    // Read before Take, which moves the count on. Together they give the range of this burst: with
    // 40 targets and bursts of 16, positions 0 to 15, then 16 to 31, then 32 to 39.
    const std::size_t from = s.sweep->Sent();
    const std::size_t count = s.sweep->Take(now);
    if (count == 0) return;
    // The very datagram of the broadcast rounds: the answers count for this
    // search, since they go to the reply port it names, whatever socket sent it.
    const auto bytes = EncodeDatagram(DiscoveryQuery{ownId_, s.id, replyPort_});
    // A datagram to a neighbour whose link-layer address is still being
    // resolved waits in the system for seconds, charged to the socket that
    // sent it: a few hundred of them fill a socket's buffer. A socket of the
    // burst's own keeps them out of the reply socket, which the broadcast
    // rounds and our answers need, and from holding back the rest of the
    // sweep. Closing it at once loses nothing: what waits still goes out.
    Fd out = OpenSocket(SocketKind::Datagram);
    if (!out.Valid()) {
        log_.Throttled("sweep.socket", TLogLevel::Debug,
                       "no socket for a burst of the unicast sweep: " + SocketErrorText(LastSocketError()));
        return;
    }
    for (std::size_t i = from; i < from + count; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = s.sweepTargets[i];
        to.sin_port = htons(settings_.discoveryPort);
        // Counts only what the system accepted, whereas the pacer's Sent counts every address
        // taken from the list, including those whose send failed.
        if (SendDatagram(out.Get(), bytes.data(), bytes.size(), to) >= 0)
            ++sweepSent_;
        else
            log_.Throttled("sweep.send", TLogLevel::Debug,
                           "a query of the unicast sweep to " + FormatAddress(to) +
                               " did not go out: " + SocketErrorText(LastSocketError()));
    }
}

// Silent when no sweep was started or when it got through its whole list.
void DiscoveryService::SaySweepCutShort(const ActiveSearch& s) const
{
    if (!s.sweep || s.sweep->Done()) return;
    log_.Debug("search " + std::to_string(s.id) + " ended before its unicast sweep: it asked " +
               std::to_string(s.sweep->Sent()) + " of " + std::to_string(s.sweep->Total()) +
               " addresses, the rest are not asked");
}

bool DiscoveryService::Acceptable(const sockaddr_in& from) const
{
    return settings_.interfaces == TInterfaceScope::AllInterfaces || IsLoopback(from.sin_addr);
}

// Empties the socket before going back to Run. This relies on a receive that fails when nothing is
// waiting instead of blocking, or the searches would miss their deadlines.
void DiscoveryService::ReceiveOn(SocketHandle socket)
{
    // One byte more than the limit, so an oversized datagram arrives as 8193 bytes and
    // ParseDatagram refuses it, rather than being cut to a length that looks valid.
    std::uint8_t buf[kMaxDatagram + 1];
    for (;;) {
        sockaddr_in from{};
        auto n = ReceiveDatagram(socket, buf, sizeof buf, from);
        if (n < 0) return;
        if (!Acceptable(from)) {
            log_.Throttled("datagram.foreign", TLogLevel::Debug,
                           "ignored a datagram from " + FormatAddress(from) + ", which is not on loopback");
            continue;
        }
        if (auto d = ParseDatagram({buf, static_cast<std::size_t>(n)}))
            Handle(*d, from);
        else
            log_.Throttled("datagram.malformed", TLogLevel::Debug,
                           "ignored a malformed datagram of " + std::to_string(n) + " bytes from " +
                               FormatAddress(from));
    }
}

void DiscoveryService::Handle(const DiscoveryDatagram& d, const sockaddr_in& from)
{
    if (auto* q = std::get_if<DiscoveryQuery>(&d)) {
        if (q->managerId == ownId_) return;  // our own echo
        // Called without mutex_ held, on the discovery thread.
        auto a = callbacks_.ownAnnouncement();
        a.searchId = q->searchId;
        auto bytes = EncodeDatagram(a);
        sockaddr_in to = from;
        // The port comes from the query, not from the sender's address: a sweep sends from
        // short-lived sockets on which nobody listens for the answer.
        to.sin_port = htons(q->replyPort);
        SendDatagram(reply_.Get(), bytes.data(), bytes.size(), to);
    } else if (auto* a = std::get_if<DiscoveryAnnounce>(&d)) {
        if (a->managerId == ownId_) return;
        MutexLock lock(mutex_);
        // Only explains the datagram in the log; the loop below then finds no search to add it to.
        if (std::none_of(searches_.begin(), searches_.end(), [&](const auto& s) { return s.id == a->searchId; }))
            log_.Throttled("datagram.stale", TLogLevel::Debug,
                           "ignored an announcement of " + a->managerId + " for no search of ours");
        for (auto& s : searches_) {
            if (s.id != a->searchId) continue;
            // The same manager answers once per interface the query went out on.
            if (std::any_of(s.found.begin(), s.found.end(),
                            [&](const auto& m) { return m.ManagerIdentifier == a->managerId; }))
                continue;
            if (s.found.size() >= settings_.maxManagersPerSearch) {
                log_.Throttled("search.full", TLogLevel::Warning,
                               "a search keeps " + std::to_string(s.found.size()) +
                                   " managers; ignored the announcement of " + a->managerId + " from " +
                                   FormatAddress(from));
                continue;
            }
            // The host is the address the datagram came from; only the TCP port is taken from the
            // announcement.
            s.found.push_back({a->managerId, a->name, a->text, FormatAddress(from) + ":" + std::to_string(a->tcpPort)});
        }
    } else if (auto* s = std::get_if<ShutdownNotice>(&d)) {
        if (s->managerId == ownId_) return;
        // A notice goes out twice and arrives once per interface: only the
        // first authentic copy counts.
        std::string key = s->managerId + "/" + std::string(s->nonce.begin(), s->nonce.end());
        {
            // The lock is released before the callback and taken again afterwards. No second copy
            // can slip in between, since Handle runs only on the discovery thread.
            MutexLock lock(mutex_);
            if (seenNotices_.count(key)) return;
        }
        // A notice that fails the check is not remembered, so it cannot cause a later authentic
        // one with the same manager and nonce to be ignored.
        if (!callbacks_.shutdownNoticed(*s)) return;
        MutexLock lock(mutex_);
        // Keeps the set bounded by emptying it whole. A copy that arrives after that goes to the
        // callback once more.
        if (seenNotices_.size() >= 1024) seenNotices_.clear();
        seenNotices_.insert(key);
    }
}

void DiscoveryService::Run()
{
    for (;;) {
        // Results are collected under the lock and reported after its release, so a handler may
        // call Search.
        std::vector<std::vector<TTetheringManagerInfo>> finished;
        // Merely an upper bound for the sleep when no search is pending; a wake ends it early.
        Clock::time_point next = Clock::now() + std::chrono::hours(1);
        {
            MutexLock lock(mutex_);
            if (stopping_) return;
            auto now = Clock::now();
            for (auto it = searches_.begin(); it != searches_.end();) {
                if (now >= it->end) {
                    // Where nothing answered, say where we asked.
                    if (it->found.empty())
                        log_.Warning("search " + std::to_string(it->id) + " found no manager; it asked via " + it->via +
                                     (it->sweep ? " and " + std::to_string(it->sweep->Sent()) + " neighbours by unicast"
                                                : std::string()) +
                                     " on UDP port " + std::to_string(settings_.discoveryPort) +
                                     " and listened for answers on port " + std::to_string(replyPort_));
                    SaySweepCutShort(*it);
                    finished.push_back(std::move(it->found));
                    it = searches_.erase(it);
                    continue;
                }
                if (now >= it->nextQuery) {
                    SendQueries(*it);
                    // Counted from now and not from the time the round was due, so a delayed
                    // thread does not send several rounds in a row to catch up.
                    it->nextQuery = now + settings_.queryRepeatInterval;
                }
                if (it->sweepAt && now >= *it->sweepAt) {
                    // Reset whether or not the sweep starts, so the decision is made once per
                    // search.
                    it->sweepAt.reset();
                    // A search the broadcast has answered sends no unicast at all.
                    if (it->found.empty()) StartSweep(*it);
                }
                // Also runs in the pass that started the sweep, so the first burst leaves without
                // another wait.
                if (it->sweep) SendSweep(*it, now);
                // The sleep ends at the earliest deadline of any search; a finished sweep adds
                // none.
                next = std::min({next, it->end, it->nextQuery});
                if (it->sweepAt) next = std::min(next, *it->sweepAt);
                if (auto burst = it->sweep ? it->sweep->Next() : std::nullopt) next = std::min(next, *burst);
                ++it;
            }
        }
        for (auto& f : finished) callbacks_.searchFinished(std::move(f));

        pollfd p[3] = {{shared_.Get(), POLLIN, 0}, {reply_.Get(), POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}};
        int r = PollSockets(p, 3, PollTimeout(next));
        // On a timeout or an error there is nothing to read, and the next pass looks at the
        // deadlines again.
        if (r <= 0) continue;
        // Cleared before the next pass reads the shared state, so a wake that comes later still
        // ends the following poll.
        if (p[2].revents) wake_.Clear();
        if (p[0].revents & POLLIN) ReceiveOn(shared_.Get());
        if (p[1].revents & POLLIN) ReceiveOn(reply_.Get());
    }
}

}  // namespace zorvinka::tether

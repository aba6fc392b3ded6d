// The network adapter's discovery over UDP. One thread per manager serves
// two sockets: the shared discovery port (bound with address reuse, so every
// manager on the host hears each broadcast query and shutdown notice) and a
// private socket that receives the announcements answering our own queries.
// A search that the broadcast leaves unanswered also sweeps its subnets by
// unicast (DiscoverySweep.h), in small paced bursts from this same thread.
// Anyone can send datagrams, so none of them costs more than its handling on
// this thread: a search keeps a bounded number of managers, and shutdown
// notices are verified here before anything else happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tether/internal/DiscoveryDatagram.h"
#include "tether/internal/DiscoverySweep.h"
#include "tether/LinkLog.h"
#include "tether/internal/Socket.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class DiscoveryService {
public:
    struct Callbacks {
        // Our own announcement data, read whenever a query is answered.
        std::function<DiscoveryAnnounce()> ownAnnouncement;
        std::function<void(std::vector<TTetheringManagerInfo>)> searchFinished;
        // Runs on the discovery thread and must not block: true when the
        // notice was authentic (its copies are then ignored).
        std::function<bool(const ShutdownNotice&)> shutdownNoticed;
        // Where a sweep finds the interfaces; empty: the system's list.
        std::function<std::vector<InterfaceAddress>()> interfaces;
    };

    DiscoveryService(const TetheringSettings& settings, LinkLog log, std::string ownId, Callbacks callbacks);
    ~DiscoveryService();
    DiscoveryService(const DiscoveryService&) = delete;
    DiscoveryService& operator=(const DiscoveryService&) = delete;

    // Binds both sockets and starts the thread; false if a socket cannot be bound.
    bool Start() EXCLUDES(mutex_);
    // Ends the thread; searches in progress end without their event.
    void Stop() EXCLUDES(mutex_);

    // A search of searchWindow; target, when given, is also asked directly.
    void Search(std::optional<in_addr> target) EXCLUDES(mutex_);
    // Sends now, to every broadcast address (twice, against loss).
    void Broadcast(const DiscoveryDatagram& datagram);

    // Unicast datagrams of sweeps that went out, over the service's life.
    std::uint64_t SweepDatagramsSent() const { return sweepSent_.load(); }

private:
    struct ActiveSearch {
        std::uint32_t id = 0;
        Clock::time_point end;
        Clock::time_point nextQuery;
        std::optional<in_addr> target;
        std::vector<TTetheringManagerInfo> found;
        std::string via;  // the interfaces the last round asked through
        // The sweep is due at sweepAt, unless a manager answered by then.
        std::optional<Clock::time_point> sweepAt;
        std::vector<in_addr> sweepTargets;
        std::optional<SweepPacer> sweep;
    };

    void Run() EXCLUDES(mutex_);
    // The steps of a search in searches_.
    void SendQueries(ActiveSearch& s) REQUIRES(mutex_);
    void StartSweep(ActiveSearch& s) REQUIRES(mutex_);
    void SendSweep(ActiveSearch& s, Clock::time_point now) REQUIRES(mutex_);
    void SaySweepCutShort(const ActiveSearch& s) const REQUIRES(mutex_);
    void ReceiveOn(SocketHandle socket) EXCLUDES(mutex_);
    void Handle(const DiscoveryDatagram& d, const sockaddr_in& from) EXCLUDES(mutex_);
    bool Acceptable(const sockaddr_in& from) const;

    TetheringSettings settings_;
    LinkLog log_;
    std::string ownId_;
    Callbacks callbacks_;
    Fd shared_;
    Fd reply_;
    std::uint16_t replyPort_ = 0;
    WakePipe wake_;
    std::thread thread_;

    // Innermost but for the log's: a search is queued under LocalManager's
    // lock; no callback runs under it but the sweep's list of interfaces.
    Mutex mutex_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::vector<ActiveSearch> searches_ GUARDED_BY(mutex_);
    // (manager, nonce) of authentic shutdown notices
    std::set<std::string> seenNotices_ GUARDED_BY(mutex_);
    std::atomic<std::uint64_t> sweepSent_{0};
};

}  // namespace zorvinka::tether

// The manager's TCP listener on an ephemeral port (announced in discovery).
// Its one thread also carries every accepted connection through its
// handshake: an unauthenticated peer costs no thread, only a place in a
// bounded list. A connection leaves the list once its handshake hands it on
// (authenticated, to a worker) or ends it.
//
// Admission: a new connection always gets in unless every place is held by
// an authenticated connection. At a limit it takes the place of the oldest
// connection still in its handshake (preferring one that has not yet sent a
// whole hello), so peers that open idle connections cannot keep a real
// partner out. Each connection must deliver its hello by the hello limit and
// finish its handshake by the handshake limit, both counted from the accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tether/LinkLog.h"
#include "tether/internal/Socket.h"
#include "tether/TetheringSettings.h"

namespace zorvinka::tether {

struct ConnectionLimits {
    std::size_t maxConnections = 64;
    std::size_t maxUnauthenticatedPerSource = 8;
    std::chrono::milliseconds helloLimit{3000};
    std::chrono::milliseconds handshakeLimit{10000};
};

// Held by whoever serves an authenticated connection; counts it against the
// manager's places until it goes.
class ConnectionTicket {
public:
    ConnectionTicket() = default;
    ~ConnectionTicket() { Release(); }
    ConnectionTicket(ConnectionTicket&& other) noexcept;
    ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
    ConnectionTicket(const ConnectionTicket&) = delete;
    ConnectionTicket& operator=(const ConnectionTicket&) = delete;

    // Past the channel handshake: from now on it holds one of the places.
    void Authenticated();
    std::uint32_t Source() const { return source_; }  // IPv4 address, network order

    // Made by the listener, whose counts only it can make.
    struct Counts;
    ConnectionTicket(std::shared_ptr<Counts> counts, std::uint32_t source) : counts_(std::move(counts)), source_(source)
    {}

private:
    void Release();

    std::shared_ptr<Counts> counts_;
    std::uint32_t source_ = 0;
    bool counted_ = false;
};

// One accepted connection in its handshake, driven by the listener's thread.
// It must never block: it reads what has arrived and sends only small frames.
class PendingHandshake {
public:
    enum class Progress {
        AwaitingHello,  // no whole hello yet
        InHandshake,    // hello read, handshake under way
        Finished        // handed on or closed: the listener forgets it
    };
    virtual ~PendingHandshake() = default;
    virtual SocketHandle Descriptor() const = 0;
    // The connection is readable (or broke).
    virtual Progress OnReadable() = 0;
    // Its time is up, its place was taken, or (stopping) the manager stops;
    // reason is for the diagnostic line.
    virtual void Abandon(const std::string& reason, bool stopping) = 0;
};

class ConnectionListener {
public:
    using HandshakeFactory = std::function<std::unique_ptr<PendingHandshake>(Fd, ConnectionTicket)>;

    // Listens on the first free port of ports (the system's pick when the
    // range is empty or full, with a diagnostic line for the latter).
    ConnectionListener(TInterfaceScope scope, PortRange ports, ConnectionLimits limits, LinkLog log,
                       HandshakeFactory startHandshake);
    ~ConnectionListener();
    ConnectionListener(const ConnectionListener&) = delete;
    ConnectionListener& operator=(const ConnectionListener&) = delete;

    bool Start();
    // Ends the thread; connections still in their handshake are abandoned.
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    struct Pending {
        std::unique_ptr<PendingHandshake> handshake;
        std::uint32_t source = 0;
        Clock::time_point helloDeadline;
        Clock::time_point deadline;
        bool helloSeen = false;
    };

    void Run();
    void AcceptAll();
    // Makes room for one more connection from source; false when it cannot.
    bool Admit(std::uint32_t source);
    // The connection to give way (of source, if given): the oldest that has
    // not sent its hello, else the oldest of all.
    std::list<Pending>::iterator PickVictim(const std::uint32_t* source);
    // Lets a connection read what has arrived; false when that ended it
    // (it is gone from the list then).
    bool Service(std::list<Pending>::iterator it);
    void Evict(std::list<Pending>::iterator it, const std::string& reason, bool stopping = false);
    void ExpireDeadlines();

    TInterfaceScope scope_;
    PortRange ports_;
    ConnectionLimits limits_;
    LinkLog log_;
    HandshakeFactory startHandshake_;
    std::shared_ptr<ConnectionTicket::Counts> counts_;
    std::list<Pending> pending_;  // oldest first; only the listener's thread touches it
    Fd socket_;
    std::uint16_t port_ = 0;
    WakePipe wake_;
    std::thread thread_;
};

}  // namespace zorvinka::tether

// The manager's TCP listener on an ephemeral port (announced in discovery).
// One thread accepts and hands each connection to the manager, unless the
// manager already serves as many connections as it allows, or the source
// address has as many connections still before their channel handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "Socket.h"
#include "TetheringSettings.h"

namespace tether {

struct ConnectionLimits {
    std::size_t maxConnections = 64;
    std::size_t maxUnauthenticatedPerSource = 8;
};

// Held while an accepted connection is served; gives its places back when
// it goes.
class ConnectionTicket {
public:
    ConnectionTicket() = default;
    ~ConnectionTicket() { Release(); }
    ConnectionTicket(ConnectionTicket&& other) noexcept;
    ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
    ConnectionTicket(const ConnectionTicket&) = delete;
    ConnectionTicket& operator=(const ConnectionTicket&) = delete;

    // Past the channel handshake: no longer counted against its source.
    void Authenticated();
    std::uint32_t Source() const { return source_; }  // IPv4 address, network order

    struct Counts;

private:
    friend class ConnectionListener;
    ConnectionTicket(std::shared_ptr<Counts> counts, std::uint32_t source)
        : counts_(std::move(counts)), source_(source), unauthenticated_(true)
    {
    }
    void Release();

    std::shared_ptr<Counts> counts_;
    std::uint32_t source_ = 0;
    bool unauthenticated_ = false;
};

class ConnectionListener {
public:
    using AcceptHandler = std::function<void(Fd, ConnectionTicket)>;

    ConnectionListener(TInterfaceScope scope, ConnectionLimits limits, AcceptHandler onAccept);
    ~ConnectionListener();
    ConnectionListener(const ConnectionListener&) = delete;
    ConnectionListener& operator=(const ConnectionListener&) = delete;

    bool Start();
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    void Run();

    TInterfaceScope scope_;
    ConnectionLimits limits_;
    AcceptHandler onAccept_;
    std::shared_ptr<ConnectionTicket::Counts> counts_;
    Fd socket_;
    std::uint16_t port_ = 0;
    WakePipe wake_;
    std::thread thread_;
};

}  // namespace tether

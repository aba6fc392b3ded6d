// The manager's TCP listener on an ephemeral port (announced in discovery).
// One thread accepts and hands each connection to the manager.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "Socket.h"
#include "TetheringSettings.h"

namespace tether {

class ConnectionListener {
public:
    using AcceptHandler = std::function<void(Fd)>;

    ConnectionListener(TInterfaceScope scope, AcceptHandler onAccept);
    ~ConnectionListener();
    ConnectionListener(const ConnectionListener&) = delete;
    ConnectionListener& operator=(const ConnectionListener&) = delete;

    bool Start();
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    void Run();

    TInterfaceScope scope_;
    AcceptHandler onAccept_;
    Fd socket_;
    std::uint16_t port_ = 0;
    WakePipe wake_;
    std::thread thread_;
};

}  // namespace tether

// Discovery on loopback for tests that run side by side in one network
// namespace: a discovery port held by the test for as long as it runs, and
// the one set of loopback settings every test starts from.
#pragma once

#include <cstdint>
#include <memory>

#include "tether/internal/Socket.h"
#include "tether/TetheringSettings.h"

namespace zorvinka::testsupport {

// 127.0.0.1 at port; 0 lets the system choose at bind.
sockaddr_in LoopbackAddress(std::uint16_t port);

// A discovery port of this test alone, held for its lifetime: the managers
// (and a peer process) share it through address reuse, and nobody else is
// handed it meanwhile.
class DiscoveryPort {
public:
    DiscoveryPort();
    DiscoveryPort(const DiscoveryPort&) = delete;
    DiscoveryPort& operator=(const DiscoveryPort&) = delete;

    std::uint16_t Port() const { return port_; }
    tether::SocketHandle Descriptor() const { return fd_.Get(); }

private:
    tether::Fd fd_;
    std::uint16_t port_ = 0;
};

// A UDP port bound on the wildcard address without address reuse: while it
// is held no manager can share it, so its discovery cannot start.
class HeldUdpPort {
public:
    HeldUdpPort() : fd_(tether::BindUdp(0, false)), port_(fd_.Valid() ? tether::LocalPort(fd_.Get()) : 0) {}

    std::uint16_t Port() const { return port_; }
    void Release() { fd_.Reset(); }

private:
    tether::Fd fd_;
    std::uint16_t port_ = 0;
};

// Loopback only, search windows short enough for tests, and limits that only
// end failures, generous so that a loaded sanitizer run never mistakes
// slowness for one. dispatcher: where events run (null: framework threads).
tether::TetheringSettings LoopbackSettings(std::uint16_t discoveryPort,
                                           std::shared_ptr<tether::EventDispatcher> dispatcher = nullptr);

}  // namespace zorvinka::testsupport

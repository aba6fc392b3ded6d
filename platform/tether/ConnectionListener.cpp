// Accepting connections for the manager.
#include "ConnectionListener.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tether {

ConnectionListener::ConnectionListener(TInterfaceScope scope, AcceptHandler onAccept)
    : scope_(scope), onAccept_(std::move(onAccept))
{
}

ConnectionListener::~ConnectionListener() { Stop(); }

bool ConnectionListener::Start()
{
    socket_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(scope_ == TInterfaceScope::LoopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    a.sin_port = 0;
    if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    if (::listen(socket_.Get(), 64) != 0) return false;
    socklen_t len = sizeof a;
    ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    wake_.Clear();
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ConnectionListener::Stop()
{
    if (thread_.joinable()) {
        wake_.Wake();
        thread_.join();
    }
    socket_.Reset();
    port_ = 0;
}

void ConnectionListener::Run()
{
    for (;;) {
        pollfd p[2] = {{socket_.Get(), POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        for (;;) {
            Fd conn(::accept4(socket_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!conn.Valid()) break;
            int one = 1;
            ::setsockopt(conn.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            onAccept_(std::move(conn));
        }
    }
}

}  // namespace tether

// Accepting connections for the manager.
#include "ConnectionListener.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace tether {

struct ConnectionTicket::Counts {
    std::mutex mutex;
    std::size_t open = 0;
    std::map<std::uint32_t, std::size_t> unauthenticated;  // at most one entry per open connection
};

ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : counts_(std::move(other.counts_)), source_(other.source_), unauthenticated_(other.unauthenticated_)
{
    other.unauthenticated_ = false;
}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept
{
    if (this != &other) {
        Release();
        counts_ = std::move(other.counts_);
        source_ = other.source_;
        unauthenticated_ = other.unauthenticated_;
        other.unauthenticated_ = false;
    }
    return *this;
}

void ConnectionTicket::Authenticated()
{
    if (!counts_ || !unauthenticated_) return;
    std::lock_guard lock(counts_->mutex);
    unauthenticated_ = false;
    auto it = counts_->unauthenticated.find(source_);
    if (it != counts_->unauthenticated.end() && --it->second == 0) counts_->unauthenticated.erase(it);
}

void ConnectionTicket::Release()
{
    if (!counts_) return;
    Authenticated();
    {
        std::lock_guard lock(counts_->mutex);
        --counts_->open;
    }
    counts_.reset();
}

ConnectionListener::ConnectionListener(TInterfaceScope scope, ConnectionLimits limits, AcceptHandler onAccept)
    : scope_(scope),
      limits_(limits),
      onAccept_(std::move(onAccept)),
      counts_(std::make_shared<ConnectionTicket::Counts>())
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
    port_ = LocalPort(socket_.Get());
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
            sockaddr_in from{};
            socklen_t len = sizeof from;
            Fd conn(::accept4(socket_.Get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!conn.Valid()) break;
            const std::uint32_t source = from.sin_addr.s_addr;
            {
                // Over a limit: closed at once, before anything is read.
                std::lock_guard lock(counts_->mutex);
                if (counts_->open >= limits_.maxConnections) continue;
                auto& fromSource = counts_->unauthenticated[source];
                if (fromSource >= limits_.maxUnauthenticatedPerSource) {
                    if (fromSource == 0) counts_->unauthenticated.erase(source);
                    continue;
                }
                ++fromSource;
                ++counts_->open;
            }
            int one = 1;
            ::setsockopt(conn.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            onAccept_(std::move(conn), ConnectionTicket(counts_, source));
        }
    }
}

}  // namespace tether

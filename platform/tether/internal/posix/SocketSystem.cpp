// The POSIX side of the socket services.
#include "tether/internal/SocketSystem.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tether/internal/Socket.h"

namespace zorvinka::tether {

// Wraps the BSD socket calls and the interface list behind functions that the Windows side offers
// with the same names. Descriptors created here are close-on-exec from the start. Failures come
// back as an invalid socket, false, an error number or a negative count, and LastSocketError reads
// errno, so it must be asked before another call overwrites it. Option setters drop their result.
// WakePipe gives a polling thread a descriptor that another thread can make readable.
void CloseSocket(SocketHandle socket) { ::close(socket); }

void StartSockets() {}

OwnedSocket OpenSocket(SocketKind kind, bool nonBlocking)
{
    // Close-on-exec is set in the creating call itself, so a fork and exec on another thread
    // cannot slip in between and inherit the socket.
    const int type = (kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    return OwnedSocket(::socket(AF_INET, type | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
}

OwnedSocket AcceptConnection(SocketHandle listener, sockaddr_in* from, bool nonBlocking)
{
    socklen_t len = sizeof(sockaddr_in);
    // A null from needs a null length too. On Linux the new socket does not inherit the listener's
    // non-blocking mode, so the flag passed here decides it.
    return OwnedSocket(::accept4(listener, reinterpret_cast<sockaddr*>(from), from ? &len : nullptr,
                                 SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0)));
}

void SetNonBlocking(SocketHandle socket)
{
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
    int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

bool BindSocket(SocketHandle socket, const sockaddr_in& address)
{
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool ListenOn(SocketHandle socket, int backlog) { return ::listen(socket, backlog) == 0; }

// Gives 0 when connected at once, otherwise errno. A non-blocking socket usually gives
// EINPROGRESS, which InProgress recognises; once the socket polls writable, PendingError tells how
// the attempt ended.
int StartConnect(SocketHandle socket, const sockaddr_in& to)
{
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    return errno;
}

int PendingError(SocketHandle socket)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call no longer reports the same failure.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

bool LocalAddress(SocketHandle socket, sockaddr_in& address)
{
    socklen_t len = sizeof address;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

bool PeerAddress(SocketHandle socket, sockaddr_in& address)
{
    socklen_t len = sizeof address;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

void SetNoDelay(SocketHandle socket)
{
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetBroadcast(SocketHandle socket)
{
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
}

void SetReceiveBuffer(SocketHandle socket, int bytes)
{
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Must run before BindSocket, since the bind is where the address conflict is judged.
void ShareAddress(SocketHandle socket)
{
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
}

void ClaimListeningAddress(SocketHandle socket)
{
    // Linux's SO_REUSEADDR lets a port in TIME_WAIT be listened on again,
    // but not one another listener holds.
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

long long SendSome(SocketHandle socket, const void* data, std::size_t size)
{
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and by default end
    // the process; now it fails with EPIPE. The count may be less than size.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

long long ReceiveSome(SocketHandle socket, void* buffer, std::size_t size) { return ::recv(socket, buffer, size, 0); }

long long SendDatagram(SocketHandle socket, const void* data, std::size_t size, const sockaddr_in& to)
{
    return ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, sockaddr_in& from)
{
    socklen_t len = sizeof from;
    return ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
}

void ShutdownSending(SocketHandle socket) { ::shutdown(socket, SHUT_WR); }

void StopReceiving(SocketHandle socket) { ::shutdown(socket, SHUT_RD); }

int CloseCheckWait(int timeoutMs) { return timeoutMs; }

int PollSockets(pollfd* sockets, std::size_t count, int timeoutMs) { return ::poll(sockets, count, timeoutMs); }

int LastSocketError() { return errno; }

bool Interrupted(int error) { return error == EINTR; }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool InProgress(int error) { return error == EINPROGRESS; }

bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

std::string SocketErrorText(int error) { return std::strerror(error); }

std::string NameLookupErrorText(int result)
{
    // For EAI_SYSTEM the real cause is in errno, so call this straight after the failed lookup.
    return result == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(result);
}

std::vector<InterfaceBroadcast> UpInterfaceBroadcasts()
{
    std::vector<InterfaceBroadcast> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        // The broadcast address shares its storage with the peer address of a point-to-point link,
        // so IFF_BROADCAST must be checked before it is used.
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
        out.push_back(
            {i->ifa_name ? i->ifa_name : "", reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr});
    }
    ::freeifaddrs(list);
    return out;
}

namespace {

unsigned PrefixLength(const sockaddr* netmask)
{
    if (!netmask || netmask->sa_family != AF_INET) return 32;
    std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr.s_addr);
    unsigned length = 0;
    while (length < 32 && (mask & 0x80000000u)) {
        ++length;
        mask <<= 1;
    }
    return length;
}

InterfaceKind KindOf(unsigned flags)
{
    // The order matters: loopback and point-to-point links usually lack IFF_BROADCAST, so testing
    // that first would report them as NoBroadcast.
    if (flags & IFF_LOOPBACK) return InterfaceKind::Loopback;
    if (flags & IFF_POINTOPOINT) return InterfaceKind::PointToPoint;
    if (!(flags & IFF_BROADCAST)) return InterfaceKind::NoBroadcast;
    return InterfaceKind::Broadcast;
}

}  // namespace

std::vector<InterfaceAddress> UpInterfaceAddresses()
{
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (auto* i = list; i; i = i->ifa_next) {
        // An interface is listed once per address, so one with two IPv4 addresses gives two
        // entries. Loopback is kept here.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        out.push_back({i->ifa_name ? i->ifa_name : "", reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr,
                       PrefixLength(i->ifa_netmask), KindOf(i->ifa_flags)});
    }
    ::freeifaddrs(list);
    return out;
}

std::string HostName()
{
    char buf[256] = {};
    // A cut-off name may come back without a terminator; the zeroed last byte, which the call
    // cannot write, supplies it.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

// A self-pipe: poll() takes any descriptor.
WakePipe::WakePipe()
{
    int fds[2];
    // Both ends are non-blocking: Wake must not stall on a full pipe, and Clear relies on read
    // failing once the pipe is empty.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create wake pipe");
    read_ = OwnedSocket(fds[0]);
    write_ = OwnedSocket(fds[1]);
}

void WakePipe::Wake()
{
    char c = 1;
    // A failed write on a full pipe loses nothing, because the bytes already waiting keep the read
    // end readable.
    [[maybe_unused]] auto n = ::write(write_.Get(), &c, 1);
}

void WakePipe::Clear()
{
    char buf[64];
    while (::read(read_.Get(), buf, sizeof buf) > 0) {}
}

}  // namespace zorvinka::tether

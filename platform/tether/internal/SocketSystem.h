// The socket services that differ between Linux and Windows, behind one
// interface: posix/SocketSystem.cpp and windows/SocketSystem.cpp implement
// it, chosen by the build, as is NativeSocket.h, which brings the system's
// types (SocketHandle, kNoSocket, sockaddr_in, pollfd and the POLL* flags).
// Failures return -1 (or an invalid socket) and leave their code for
// LastSocketError(); the tests below read it the same way on both sides.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "NativeSocket.h"

namespace zorvinka::tether {

// Closes a socket (closesocket on Windows); also the wake pair's ends.
void CloseSocket(SocketHandle socket);

class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(SocketHandle socket) : socket_(socket) {}
    ~OwnedSocket() { Reset(); }
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.Release()) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept
    {
        if (this != &other) {
            Reset();
            socket_ = other.Release();
        }
        return *this;
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;

    SocketHandle Get() const { return socket_; }
    bool Valid() const { return socket_ != kNoSocket; }
    SocketHandle Release()
    {
        const SocketHandle s = socket_;
        socket_ = kNoSocket;
        return s;
    }
    void Reset()
    {
        if (socket_ != kNoSocket) CloseSocket(socket_);
        socket_ = kNoSocket;
    }

private:
    SocketHandle socket_ = kNoSocket;
};

// Readies the socket library once for the process, whichever thread comes
// first (WSAStartup on Windows; nothing on POSIX). Every call here that
// makes a socket, and HostName, does it first.
void StartSockets();

enum class SocketKind {
    Stream,
    Datagram
};

// An IPv4 socket that child processes do not inherit, non-blocking unless
// asked otherwise; invalid on failure.
OwnedSocket OpenSocket(SocketKind kind, bool nonBlocking = true);
// The next connection waiting on listener, non-blocking and not inherited;
// invalid when none waits or on failure. from may be null.
OwnedSocket AcceptConnection(SocketHandle listener, sockaddr_in* from, bool nonBlocking = true);
void SetNonBlocking(SocketHandle socket);

bool BindSocket(SocketHandle socket, const sockaddr_in& address);
bool ListenOn(SocketHandle socket, int backlog);
// 0 when connected at once, else the error code; InProgress(code) while a
// non-blocking connect goes on.
int StartConnect(SocketHandle socket, const sockaddr_in& to);
// The error a non-blocking connect ended with (SO_ERROR); 0 when it succeeded.
int PendingError(SocketHandle socket);
bool LocalAddress(SocketHandle socket, sockaddr_in& address);
bool PeerAddress(SocketHandle socket, sockaddr_in& address);

void SetNoDelay(SocketHandle socket);
void SetBroadcast(SocketHandle socket);
void SetReceiveBuffer(SocketHandle socket, int bytes);
// The discovery port: every manager on the host binds it and each one hears
// every broadcast sent to it.
void ShareAddress(SocketHandle socket);
// A listening port: ours to listen on again while its old connections
// linger in TIME_WAIT, yet never shared with another program.
void ClaimListeningAddress(SocketHandle socket);

// Byte counts as the system returns them; -1 on failure.
long long SendSome(SocketHandle socket, const void* data, std::size_t size);  // never raises SIGPIPE
long long ReceiveSome(SocketHandle socket, void* buffer, std::size_t size);
long long SendDatagram(SocketHandle socket, const void* data, std::size_t size, const sockaddr_in& to);
long long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, sockaddr_in& from);

// What we sent still goes out, then FIN.
void ShutdownSending(SocketHandle socket);
// Wakes every thread waiting on the connection (POSIX). Windows has no such
// wake, and SD_RECEIVE resets a connection when data still arrives, so there
// it does nothing: waits are bounded by CloseCheckWait instead.
void StopReceiving(SocketHandle socket);
// How long a thread may wait on a connection before it looks again whether
// another closed it, for a wait of timeoutMs (-1: none); POSIX: timeoutMs.
int CloseCheckWait(int timeoutMs);

// poll(), WSAPoll() on Windows; -1 on failure.
int PollSockets(pollfd* sockets, std::size_t count, int timeoutMs);

int LastSocketError();
bool Interrupted(int error);
bool WouldBlock(int error);
bool InProgress(int error);      // a non-blocking connect goes on
bool OutOfResources(int error);  // descriptors or buffers ran out
std::string SocketErrorText(int error);
// A failed getaddrinfo's result in words.
std::string NameLookupErrorText(int result);

struct InterfaceBroadcast {
    std::string interfaceName;
    in_addr broadcast;
};

// Every up IPv4 interface that can broadcast, with its broadcast address
// (on Windows address | ~mask), as the system lists them now; loopback left
// out on Windows, where it has none.
std::vector<InterfaceBroadcast> UpInterfaceBroadcasts();

// What kind of link an interface is, as far as a sweep of its subnet cares:
// only a broadcast link has neighbours worth asking one by one.
enum class InterfaceKind {
    Broadcast,     // Ethernet, Wi-Fi and the like
    Loopback,      // POSIX IFF_LOOPBACK; Windows IF_TYPE_SOFTWARE_LOOPBACK
    PointToPoint,  // POSIX IFF_POINTOPOINT (also most VPN tunnels); Windows IF_TYPE_PPP
    Tunnel,        // Windows IF_TYPE_TUNNEL
    NoBroadcast    // POSIX: none of these, and no IFF_BROADCAST either
};

struct InterfaceAddress {
    std::string interfaceName;
    in_addr address;            // ours on that interface
    unsigned prefixLength = 0;  // of its subnet, 0..32
    InterfaceKind kind = InterfaceKind::Broadcast;
};

// Every IPv4 address of every up interface, loopback included, as the
// system lists them now.
std::vector<InterfaceAddress> UpInterfaceAddresses();

std::string HostName();

}  // namespace zorvinka::tether

// The Windows side of the socket services: Winsock 2, WSAPoll, and the
// adapter list of the IP Helper.
#include "tether/internal/SocketSystem.h"

#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/windows/Win32Support.h"
#include "tether/internal/Socket.h"

namespace zorvinka::tether {

namespace {

// Provides the socket services on Winsock, bringing its differences in line with the POSIX
// behaviour: int lengths, separate error codes, oversized datagrams reported as errors and
// adapters listed by the IP Helper. Winsock must be started before any socket call, which
// OpenSocket and HostName see to themselves. Errors are read with WSAGetLastError, so
// LastSocketError must follow the failed call directly. Interface queries walk one buffer from
// AdapterList and copy out what they need, while WakePipe builds its signal from the same open,
// bind and address helpers used for ordinary sockets.
int Clamp(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

void KeepFromChildren(SocketHandle socket)
{
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

std::string Utf8(const wchar_t* text) { return text ? common::FromWide(text) : std::string(); }

}  // namespace

void CloseSocket(SocketHandle socket) { ::closesocket(socket); }

void StartSockets()
{
    static std::once_flag started;
    // If the startup throws, call_once leaves the flag unset, so the next caller tries again.
    std::call_once(started, [] {
        WSADATA data;
        // Never cleaned up: sockets live until the process ends.
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Winsock");
    });
}

OwnedSocket OpenSocket(SocketKind kind, bool nonBlocking)
{
    // Creating a socket before WSAStartup would fail, so every open passes through here; after the
    // first success it costs next to nothing.
    StartSockets();
    const bool stream = kind == SocketKind::Stream;
    OwnedSocket s(::WSASocketW(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP, nullptr,
                               0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    // Returns before any further Winsock call, so the error code of the failed creation is still
    // there to be read.
    if (!s.Valid()) return s;
    if (!stream) {
        // Otherwise an ICMP "port unreachable" for one datagram we sent fails
        // the next receive, which would cost a round of reading.
        BOOL report = FALSE;
        // WSAIoctl demands somewhere to put the byte count when no overlapped structure is given,
        // though the value is not used.
        DWORD returned = 0;
        ::WSAIoctl(s.Get(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    }
    if (nonBlocking) SetNonBlocking(s.Get());
    return s;
}

OwnedSocket AcceptConnection(SocketHandle listener, sockaddr_in* from, bool nonBlocking)
{
    int len = sizeof(sockaddr_in);
    OwnedSocket s(::accept(listener, reinterpret_cast<sockaddr*>(from), from ? &len : nullptr));
    if (!s.Valid()) return s;
    // accept takes no flags, so inheritance has to be switched off in a second step.
    KeepFromChildren(s.Get());
    if (nonBlocking) {
        SetNonBlocking(s.Get());
    } else {
        u_long off = 0;  // an accepted socket takes the listener's mode
        ::ioctlsocket(s.Get(), FIONBIO, &off);
    }
    return s;
}

void SetNonBlocking(SocketHandle socket)
{
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

bool BindSocket(SocketHandle socket, const sockaddr_in& address)
{
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool ListenOn(SocketHandle socket, int backlog) { return ::listen(socket, backlog) == 0; }

// Gives 0 or a Winsock code, not an errno value. A non-blocking attempt normally gives
// WSAEWOULDBLOCK, which InProgress accepts as under way.
int StartConnect(SocketHandle socket, const sockaddr_in& to)
{
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    return ::WSAGetLastError();
}

int PendingError(SocketHandle socket)
{
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return ::WSAGetLastError();
    return err;
}

bool LocalAddress(SocketHandle socket, sockaddr_in& address)
{
    int len = sizeof address;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

bool PeerAddress(SocketHandle socket, sockaddr_in& address)
{
    int len = sizeof address;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &len) == 0;
}

namespace {
void SetFlag(SocketHandle socket, int level, int option)
{
    // Winsock expects a four-byte BOOL for these switches, passed as a char pointer.
    BOOL one = TRUE;
    ::setsockopt(socket, level, option, reinterpret_cast<const char*>(&one), sizeof one);
}
}  // namespace

void SetNoDelay(SocketHandle socket) { SetFlag(socket, IPPROTO_TCP, TCP_NODELAY); }

void SetBroadcast(SocketHandle socket) { SetFlag(socket, SOL_SOCKET, SO_BROADCAST); }

void SetReceiveBuffer(SocketHandle socket, int bytes)
{
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// Windows has no SO_REUSEPORT: SO_REUSEADDR alone lets every manager bind the
// port, and a broadcast reaches each socket bound to it.
void ShareAddress(SocketHandle socket) { SetFlag(socket, SOL_SOCKET, SO_REUSEADDR); }

// SO_REUSEADDR on Windows would let another program bind the port we listen
// on and take our connections; exclusive use keeps it ours.
void ClaimListeningAddress(SocketHandle socket) { SetFlag(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE); }

// Windows raises no signal for a broken connection.
long long SendSome(SocketHandle socket, const void* data, std::size_t size)
{
    // Winsock lengths are int. A larger size is cut to INT_MAX, and the caller sees a short count,
    // as with any partial send.
    return ::send(socket, static_cast<const char*>(data), Clamp(size), 0);
}

long long ReceiveSome(SocketHandle socket, void* buffer, std::size_t size)
{
    return ::recv(socket, static_cast<char*>(buffer), Clamp(size), 0);
}

long long SendDatagram(SocketHandle socket, const void* data, std::size_t size, const sockaddr_in& to)
{
    return ::sendto(socket, static_cast<const char*>(data), Clamp(size), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
}

long long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, sockaddr_in& from)
{
    int len = sizeof from;
    // With a 64-byte buffer and a 100-byte datagram, Winsock fills the 64 bytes, drops the rest
    // and reports an error; the code below turns that into a count of 64. Other errors stay
    // negative.
    const int n =
        ::recvfrom(socket, static_cast<char*>(buffer), Clamp(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A datagram larger than the buffer: POSIX returns the part that fits.
    if (n < 0 && ::WSAGetLastError() == WSAEMSGSIZE) return Clamp(size);
    return n;
}

void ShutdownSending(SocketHandle socket) { ::shutdown(socket, SD_SEND); }

// Does nothing here, unlike the POSIX side, so a waiting reader is not woken by it; CloseCheckWait
// keeps each wait short instead.
void StopReceiving(SocketHandle) {}

int CloseCheckWait(int timeoutMs)
{
    constexpr int kSlice = 100;
    // A negative timeout means no limit and becomes 100; 30 stays 30 and 5000 becomes 100. A wait
    // that ends empty may therefore be just one slice, not the caller's whole timeout.
    return timeoutMs < 0 ? kSlice : std::min(timeoutMs, kSlice);
}

int PollSockets(pollfd* sockets, std::size_t count, int timeoutMs)
{
    return ::WSAPoll(sockets, static_cast<ULONG>(count), timeoutMs);
}

// Winsock keeps its error code per thread and does not set errno.
int LastSocketError() { return ::WSAGetLastError(); }

bool Interrupted(int error) { return error == WSAEINTR; }

bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }

// A non-blocking connect answers WSAEWOULDBLOCK on Windows.
bool InProgress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

bool OutOfResources(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

std::string SocketErrorText(int error)
{
    wchar_t* text = nullptr;
    // The system allocates the text, hence the LocalFree below. IGNORE_INSERTS is needed because
    // no arguments are passed for placeholders such as %1 in a message.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8(text) : std::string();
    if (text) ::LocalFree(text);
    // System messages usually end in a full stop and a line break; both go, so the text fits
    // inside a longer sentence.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    // A code the system has no words for still gives a usable text, such as "socket error 12345".
    if (out.empty()) out = "socket error " + std::to_string(error);
    return out;
}

// getaddrinfo answers with a Winsock code, which the system words.
std::string NameLookupErrorText(int result) { return SocketErrorText(result); }

namespace {

// The IPv4 adapters as GetAdaptersAddresses lists them; empty when it fails.
std::unique_ptr<std::uint8_t[]> AdapterList()
{
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::unique_ptr<std::uint8_t[]> buffer;
    // Starting with the overflow code lets the loop make its first call. Each overflow writes the
    // needed size into size, and the next attempt allocates that much.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<std::uint8_t[]>(size);
        result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                        &size);
    }
    // Everything but success, including a machine with no adapters, gives a null pointer, which
    // the callers turn into an empty list.
    if (result != NO_ERROR) return {};
    return buffer;
}

InterfaceKind KindOf(IFTYPE type)
{
    switch (type) {
    case IF_TYPE_SOFTWARE_LOOPBACK:
        return InterfaceKind::Loopback;
    case IF_TYPE_PPP:
        return InterfaceKind::PointToPoint;
    case IF_TYPE_TUNNEL:
        return InterfaceKind::Tunnel;
    // Ethernet, Wi-Fi and any type not named above count as able to broadcast.
    default:
        return InterfaceKind::Broadcast;
    }
}

}  // namespace

std::vector<InterfaceBroadcast> UpInterfaceBroadcasts()
{
    std::vector<InterfaceBroadcast> out;
    const auto buffer = AdapterList();
    if (!buffer) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        const std::string name = Utf8(a->FriendlyName);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            // A point-to-point link (/31, /32) has no broadcast address.
            const unsigned prefix = u->OnLinkPrefixLength;
            if (prefix >= 31) continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its own case.
            const std::uint32_t mask = prefix == 0 ? 0 : ~0u << (32 - prefix);
            in_addr broadcast{};
            broadcast.s_addr = htonl(ntohl(sin->sin_addr.s_addr) | ~mask);
            out.push_back({name, broadcast});
        }
    }
    return out;
}

std::vector<InterfaceAddress> UpInterfaceAddresses()
{
    std::vector<InterfaceAddress> out;
    const auto buffer = AdapterList();
    if (!buffer) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
        // Only adapters that are down are skipped; loopback stays in and is marked by KindOf.
        if (a->OperStatus != IfOperStatusUp) continue;
        const std::string name = Utf8(a->FriendlyName);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            // Windows may give 255 for a prefix that is not valid; the limit keeps the result
            // within IPv4's 32 bits.
            out.push_back({name, sin->sin_addr, std::min<unsigned>(u->OnLinkPrefixLength, 32), KindOf(a->IfType)});
        }
    }
    return out;
}

std::string HostName()
{
    // gethostname belongs to Winsock and fails until it has been started, and no socket may have
    // been opened yet.
    StartSockets();
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

// Pipes cannot be waited on with WSAPoll, so the wake is a datagram between
// two loopback sockets connected to each other.
WakePipe::WakePipe()
{
    read_ = OpenSocket(SocketKind::Datagram);
    write_ = OpenSocket(SocketKind::Datagram);
    // The port stays 0, so the system picks a free one for each socket; LocalAddress then has to
    // ask which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in readAt{}, writeAt{};
    // The checks run left to right, and each step needs the one before: bind, read the chosen
    // ports, then connect. Connecting the writer gives send its destination; connecting the reader
    // makes it accept datagrams from the writer alone.
    if (!read_.Valid() || !write_.Valid() || !BindSocket(read_.Get(), a) || !BindSocket(write_.Get(), a) ||
        !LocalAddress(read_.Get(), readAt) || !LocalAddress(write_.Get(), writeAt) ||
        ::connect(write_.Get(), reinterpret_cast<const sockaddr*>(&readAt), sizeof readAt) != 0 ||
        ::connect(read_.Get(), reinterpret_cast<const sockaddr*>(&writeAt), sizeof writeAt) != 0)
        throw std::runtime_error("cannot create the wake sockets");
}

void WakePipe::Wake()
{
    // The byte's value carries no meaning; its arrival is what makes the read socket readable.
    char c = 1;
    ::send(write_.Get(), &c, 1, 0);
}

void WakePipe::Clear()
{
    char buf[64];
    // Each recv takes one datagram however large the buffer is, so every queued Wake needs its own
    // pass.
    while (::recv(read_.Get(), buf, sizeof buf, 0) > 0) {}
}

}  // namespace zorvinka::tether

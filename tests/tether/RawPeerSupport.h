// For tests that speak the protocol by hand against a real manager.
#pragma once

#include <chrono>
#include <string>

#include "tether/internal/Channel.h"
#include "TetherTestSupport.h"
#include "tether/internal/WireFormat.h"
#include "tether/internal/crypto/PairingExchange.h"

namespace zorvinka::tethertest {

inline tether::HelloMessage HelloFrom(const std::string& from, const std::string& to, tether::ConnectionPurpose purpose)
{
    tether::HelloMessage h;
    h.purpose = purpose;
    h.fromManager = from;
    h.toManager = to;
    h.fromText = "T";
    h.fromPort = 1;
    h.nonce.assign(32, 7);
    return h;
}

// One online guess at a manager's PIN, as an attacker makes it: a pairing
// hello, CPace message 1 for the guessed PIN, message 2 read back (which
// tells whether the guess was right), then our answer. Returns the answer to
// the hello when it was not a hello (a refusal), else the type of the frame
// that came instead of message 2, or Handshake when the guess was made.
inline tether::FrameType GuessPin(tether::Channel& ch, const std::string& from, const std::string& to,
                                  const std::string& pin, tether::RefuseMessage* refusal = nullptr)
{
    using namespace zorvinka::tether;
    auto deadline = Clock::now() + kPatience;
    auto own = HelloFrom(from, to, ConnectionPurpose::Pair);
    own.nonce = RandomBytes(32);
    ch.SendPlain(FrameType::Hello, EncodeHello(own), deadline);
    auto answer = ch.ReceivePlain(deadline);
    if (answer.type != FrameType::Hello) {
        if (refusal && answer.type == FrameType::Refuse) *refusal = DecodeRefuse(answer.body);
        return answer.type;
    }
    Bytes sid = own.nonce;
    auto theirs = DecodeHello(answer.body).nonce;
    sid.insert(sid.end(), theirs.begin(), theirs.end());
    crypto::PairingExchange px(crypto::PairingExchange::Role::Initiator, pin, sid, Bytes(from.begin(), from.end()),
                               Bytes(to.begin(), to.end()));
    ch.SendPlain(FrameType::Handshake, px.Start(), deadline);
    auto message2 = ch.ReceivePlain(deadline);
    if (message2.type != FrameType::Handshake) return message2.type;
    auto reply = px.OnMessage(message2.body);
    if (!reply.empty()) ch.SendPlain(FrameType::Handshake, reply, deadline);
    return FrameType::Handshake;
}

// True when the peer closes the connection (after whatever it still sends)
// before the limit.
inline bool ClosedByPeer(tether::Channel& ch, std::chrono::milliseconds limit = kPatience)
{
    auto until = tether::Clock::now() + limit;
    try {
        for (;;) ch.ReceivePlain(until);
    } catch (const tether::ChannelError& e) {
        return std::string(e.what()).find("timed out") == std::string::npos;
    }
}

// Raw TCP connection to a manager from a chosen loopback address, so tests
// can play several sources.
inline tether::Fd ConnectFrom(const char* source, std::uint16_t port)
{
    tether::Fd fd = tether::OpenSocket(tether::SocketKind::Stream, false);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = tether::ParseIPv4(source).value_or(in_addr{});
    if (!tether::BindSocket(fd.Get(), from)) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (tether::StartConnect(fd.Get(), to) != 0) return {};
    return fd;
}

inline tether::Fd ConnectTo(const TTetheringManager& m)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m.ListeningPort());
    return tether::ConnectTcp(to, tether::Clock::now() + kPatience);
}

// Sends datagrams to the discovery port the way a host on the network
// would: to 127.255.255.255, which every manager of the test hears.
class DatagramSender {
public:
    explicit DatagramSender(std::uint16_t port) : fd_(tether::OpenSocket(tether::SocketKind::Datagram, false))
    {
        tether::SetBroadcast(fd_.Get());
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(0x7FFFFFFF);
        to_.sin_port = htons(port);
    }
    void Send(const tether::Bytes& bytes) { tether::SendDatagram(fd_.Get(), bytes.data(), bytes.size(), to_); }

private:
    tether::Fd fd_;
    sockaddr_in to_{};
};

}  // namespace zorvinka::tethertest

#include "support/ScriptedPartner.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "tether/internal/DiscoveryDatagram.h"
#include "tether/internal/HandshakeSupport.h"
#include "tether/internal/LocalManager.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/PairingExchange.h"

namespace zorvinka::testsupport {

using namespace zorvinka::tether;

namespace {

// Hello and handshake of each connection, as the framework allows them.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// Well inside any silence limit a test sets on the other side.
constexpr auto kKeepAlive = std::chrono::milliseconds(200);
// How often the loop looks at its sockets, its stop flag and its pings.
constexpr int kTickMs = 50;

}  // namespace

namespace {

// A socket bound to one address receives no broadcast.
Fd BindUdpAt(const in_addr& address, std::uint16_t port)
{
    Fd fd = OpenSocket(SocketKind::Datagram);
    if (!fd.Valid()) return {};
    ShareAddress(fd.Get());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    a.sin_port = htons(port);
    if (!BindSocket(fd.Get(), a)) return {};
    return fd;
}

}  // namespace

ScriptedPartner::ScriptedPartner(std::uint16_t discoveryPort, std::string managerText, std::string pin, Script script,
                                 std::string profileText, const std::string& ownAddress)
    : id_(NewIdentifier()), profileId_(NewIdentifier()), text_(std::move(managerText)), pin_(std::move(pin)),
      profileText_(std::move(profileText)), script_(std::move(script)), listener_(OpenSocket(SocketKind::Stream, false))
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!ownAddress.empty()) {
        const auto own = ParseIPv4(ownAddress);
        if (!own || !IsLoopback(*own)) throw std::invalid_argument("not a loopback address: " + ownAddress);
        a.sin_addr = *own;
        discovery_ = BindUdpAt(*own, discoveryPort);
    } else {
        discovery_ = BindUdp(discoveryPort, true);
    }
    if (!discovery_.Valid() || !BindSocket(listener_.Get(), a) || !ListenOn(listener_.Get(), 16))
        throw std::runtime_error("the scripted partner cannot open its sockets");
    tcpPort_ = LocalPort(listener_.Get());
    loop_ = std::thread([this] { Run(); });
}

ScriptedPartner::~ScriptedPartner()
{
    stop_ = true;
    loop_.join();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        MutexLock lock(mutex_);
        connections.swap(connections_);
    }
    // Closing wakes a connection's thread wherever it waits.
    for (auto& c : connections) c->channel->Close();
    for (auto& c : connections) c->thread.join();
}

void ScriptedPartner::Run()
{
    while (!stop_) {
        pollfd p[2] = {{discovery_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
        if (PollSockets(p, 2, kTickMs) > 0) {
            if (p[0].revents & POLLIN) AnswerQuery();
            if (p[1].revents & POLLIN) Accept();
        }
        KeepAlive();
    }
}

void ScriptedPartner::AnswerQuery()
{
    std::uint8_t buf[kMaxDatagram + 1];
    sockaddr_in from{};
    const auto n = ReceiveDatagram(discovery_.Get(), buf, sizeof buf, from);
    if (n <= 0) return;
    const auto d = ParseDatagram({buf, static_cast<std::size_t>(n)});
    const auto* query = d ? std::get_if<DiscoveryQuery>(&*d) : nullptr;
    if (!query || query->managerId == id_) return;
    const auto bytes = EncodeDatagram(DiscoveryAnnounce{id_, text_, "scripted", tcpPort_, query->searchId});
    from.sin_port = htons(query->replyPort);
    SendDatagram(discovery_.Get(), bytes.data(), bytes.size(), from);
}

void ScriptedPartner::Accept()
{
    Fd fd = AcceptConnection(listener_.Get(), nullptr, false);
    if (!fd.Valid()) return;
    auto c = std::make_unique<Connection>();
    c->channel = std::make_shared<Channel>(std::move(fd), kPatience);
    try {
        c->thread = std::thread([this, &connection = *c] { Serve(connection); });
    } catch (const std::system_error&) {
        return c->channel->Close();
    }
    MutexLock lock(mutex_);
    connections_.push_back(std::move(c));
}

void ScriptedPartner::KeepAlive()
{
    std::vector<std::shared_ptr<Channel>> live;
    {
        MutexLock lock(mutex_);
        for (const auto& c : connections_)
            if (c->pinging && !c->channel->Closed()) live.push_back(c->channel);
    }
    for (const auto& ch : live) (void)ch->MaybePing(kKeepAlive);
}

void ScriptedPartner::Serve(Connection& c)
{
    Channel& ch = *c.channel;
    const auto deadline = Clock::now() + kHandshakeLimit;
    try {
        const auto first = ch.ReceivePlain(deadline);
        if (first.type != FrameType::Hello) return ch.Close();
        const auto hello = DecodeHello(first.body);
        if (hello.version != kProtocolVersion || hello.toManager != id_) return ch.Close();
        switch (hello.purpose) {
        case ConnectionPurpose::Pair:
            Pair(ch, hello, deadline);
            break;
        case ConnectionPurpose::Control:
            if (Authenticate(ch, hello, deadline)) AnswerControl(ch, hello, deadline);
            break;
        case ConnectionPurpose::Profile:
            if (Authenticate(ch, hello, deadline)) ServeProfile(c, deadline);
            break;
        }
    } catch (const std::exception&) {
        // The other side hung up or broke the protocol: the connection is over.
    }
    c.pinging = false;
    ch.Close();
}

HelloMessage ScriptedPartner::OwnHello(const HelloMessage& theirs) const
{
    HelloMessage h;
    h.purpose = theirs.purpose;
    h.fromManager = id_;
    h.toManager = theirs.fromManager;
    h.fromText = text_;
    h.fromName = "scripted";
    h.fromPort = tcpPort_;
    h.nonce.resize(32);
    crypto::FillRandom({}, h.nonce.data(), h.nonce.size());
    return h;
}

void ScriptedPartner::Pair(Channel& ch, const HelloMessage& hello, Clock::time_point deadline)
{
    const auto own = OwnHello(hello);
    crypto::PairingExchange px(crypto::PairingExchange::Role::Responder, pin_, PairingSid(hello.nonce, own.nonce),
                               IdBytes(hello.fromManager), IdBytes(id_));
    ch.SendPlain(FrameType::Hello, EncodeHello(own), deadline);
    if (askBack_) {
        // Its first exchange message: the asker's run is under way for certain.
        const auto first = ch.ReceivePlain(deadline);
        if (first.type != FrameType::Handshake) return;
        askedBack.Add(AskToPair(hello, deadline));
        const auto reply = px.OnMessage(first.body);
        if (!reply.empty()) ch.SendPlain(FrameType::Handshake, reply, deadline);
    }
    if (!RunExchange(ch, px, deadline)) return;
    {
        // Before the result goes: the initiator asks for our profiles as soon as it has it.
        MutexLock lock(mutex_);
        keys_[hello.fromManager] = px.PairingKey();
    }
    ch.SendPlain(FrameType::PairResult, EncodeU8(1), deadline);
    // The initiator keeps its key once it read the result, then hangs up.
    for (;;) ch.ReceivePlain(deadline);
}

std::string ScriptedPartner::AskToPair(const HelloMessage& asker, Clock::time_point deadline)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(asker.fromPort);
    Fd fd = ConnectTcp(to, deadline);
    if (!fd.Valid()) return "no connection";
    Channel ch(std::move(fd), kPatience);
    Channel::OwnedFrame answer;
    try {
        ch.SendPlain(FrameType::Hello, EncodeHello(OwnHello(asker)), deadline);
        answer = ch.ReceivePlain(deadline);
    } catch (const std::exception&) {
        return "hung up";
    }
    ch.Close();
    if (answer.type != FrameType::Refuse) return "answered";
    switch (DecodeRefuse(answer.body).reason) {
    case RefuseReason::Busy:
        return "refused:busy";
    case RefuseReason::Locked:
        return "refused:locked";
    default:
        return "refused:other";
    }
}

Bytes ScriptedPartner::KeyOf(const std::string& managerId)
{
    MutexLock lock(mutex_);
    const auto it = keys_.find(managerId);
    return it == keys_.end() ? Bytes{} : it->second;
}

bool ScriptedPartner::Authenticate(Channel& ch, const HelloMessage& hello, Clock::time_point deadline)
{
    const Bytes key = KeyOf(hello.fromManager);
    if (key.empty()) {
        ch.SendPlain(FrameType::Refuse, EncodeRefuse({RefuseReason::NotPaired, "not paired"}), deadline);
        return false;
    }
    crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Responder, key, IdBytes(hello.fromManager),
                                IdBytes(id_));
    hs.Start();
    ch.SendPlain(FrameType::Hello, EncodeHello(OwnHello(hello)), deadline);
    if (!RunExchange(ch, hs, deadline)) return false;
    ch.StartSealing(hs.Keys());
    return true;
}

void ScriptedPartner::AnswerControl(Channel& ch, const HelloMessage& hello, Clock::time_point deadline)
{
    const auto request = ch.ReceiveSealed(deadline);
    if (request.type == FrameType::ProfileListRequest) {
        ch.SendSealed(FrameType::ProfileList, EncodeProfileList({{profileId_, profileText_, "", "", 1}}), deadline);
    } else if (request.type == FrameType::Unpair) {
        {
            MutexLock lock(mutex_);
            keys_.erase(hello.fromManager);
        }
        ch.SendSealed(FrameType::UnpairDone, {}, deadline);
    }
}

void ScriptedPartner::ServeProfile(Connection& c, Clock::time_point deadline)
{
    Channel& ch = *c.channel;
    const auto request = ch.ReceiveSealed(deadline);
    if (request.type != FrameType::ConnectProfile) return;
    const bool ours = DecodeConnectProfile(request.body).targetProfile == profileId_;
    ch.SendSealed(FrameType::ConnectResult, EncodeU8(ours ? 1 : 0), deadline);
    if (!ours) return;
    c.pinging = true;
    for (std::uint32_t sequence = 1; ServeResource(c, sequence); ++sequence) {}
}

bool ScriptedPartner::ServeResource(Connection& c, std::uint32_t sequence)
{
    Channel& ch = *c.channel;
    // No deadline of our own: the sender pings while it lives, and a
    // connection silent for kPatience ends in the channel.
    const auto first = ch.ReceiveSealed();
    if (first.type != FrameType::ResourceBegin) return false;
    const auto begin = DecodeResourceBegin(first.body);
    if (begin.sequence != sequence) return false;
    ScriptedResource got{begin.sequence, begin.kind, begin.hint, {}, 0};
    while (got.size < begin.size) {
        const auto chunk = ch.ReceiveSealed();
        if (chunk.type != FrameType::ResourceChunk || chunk.body.empty() || chunk.body.size() > begin.size - got.size)
            return false;
        if (begin.kind == ValueKind::String) got.text.append(chunk.body.begin(), chunk.body.end());
        got.size += chunk.body.size();
    }
    const auto it = script_.find(++resources_);
    const Answer answer = it == script_.end() ? Answer::Acknowledge : it->second;
    received.Add(std::move(got));
    return Respond(c, answer, sequence);
}

bool ScriptedPartner::Respond(Connection& c, Answer answer, std::uint32_t sequence)
{
    Channel& ch = *c.channel;
    const auto deadline = Clock::now() + kHandshakeLimit;
    switch (answer) {
    case Answer::Acknowledge:
        ch.SendSealed(FrameType::ResourceAck, EncodeU32(sequence), deadline);
        return true;
    case Answer::WrongSequence:
        ch.SendSealed(FrameType::ResourceAck, EncodeU32(sequence + 1), deadline);
        return true;
    case Answer::OtherFrame:
        ch.SendSealed(FrameType::ConnectResult, EncodeU8(1), deadline);
        return true;
    case Answer::CloseAfterData:
        return false;
    case Answer::Silent:
        // Reads on, so the sender's close is seen, and only that ends it.
        c.pinging = false;
        return true;
    }
    return false;
}

}  // namespace zorvinka::testsupport

// The connection work of a manager: pairing in both roles, profile
// discovery, unpairing, and the answering side of every connection.
// Every handshake has a deadline; a peer without a pairing key is refused
// before anything but the hello is read from it. Pairing runs draw on the
// process's failure budget: each one is an online guess at the PIN.
#include <sodium.h>

#include <algorithm>

#include "ManagerCore.h"
#include "ProfileCore.h"
#include "crypto/ChannelHandshake.h"
#include "crypto/PairingExchange.h"

namespace tether {
namespace {

Bytes IdBytes(const std::string& id) { return Bytes(id.begin(), id.end()); }

Bytes PairingSid(const Bytes& initiatorNonce, const Bytes& responderNonce)
{
    Bytes sid = initiatorNonce;
    sid.insert(sid.end(), responderNonce.begin(), responderNonce.end());
    return sid;
}

void Refuse(Channel& ch, RefuseReason reason, const std::string& text, Clock::time_point deadline)
{
    try {
        ch.SendPlain(FrameType::Refuse, EncodeRefuse({reason, text}), deadline);
    } catch (const ChannelError&) {
    }
    ch.Close();
}

// Reads the answer to our hello: the partner's hello, or nullopt when refused.
std::optional<HelloMessage> AwaitHello(Channel& ch, const std::string& expectedFrom, Clock::time_point deadline)
{
    auto f = ch.ReceivePlain(deadline);
    if (f.type != FrameType::Hello) return std::nullopt;
    auto hello = DecodeHello(f.body);
    if (hello.version != kProtocolVersion || hello.fromManager != expectedFrom) return std::nullopt;
    return hello;
}

// Plays handshake frames until the exchange has ended; true when it
// succeeded. A frame of any other type ends it as a failure.
template <class Exchange>
bool RunExchange(Channel& ch, Exchange& exchange, Clock::time_point deadline)
{
    while (exchange.status() == Exchange::Status::InProgress) {
        auto f = ch.ReceivePlain(deadline);
        if (f.type != FrameType::Handshake) return false;
        auto reply = exchange.OnMessage(f.body);
        if (!reply.empty()) ch.SendPlain(FrameType::Handshake, reply, deadline);
    }
    return exchange.status() == Exchange::Status::Succeeded;
}

// One reserved guess at the PIN. Unless the run paired, it ends as a failure
// of the budget and, for an answered run, of its source address.
class PairingRun {
public:
    PairingRun(PairingBudget& budget, SourceRetryDelays* delays, std::uint32_t source)
        : budget_(budget), delays_(delays), source_(source)
    {
    }
    ~PairingRun() { Failed(); }
    PairingRun(const PairingRun&) = delete;
    PairingRun& operator=(const PairingRun&) = delete;

    void Paired()
    {
        if (ended_) return;
        ended_ = true;
        budget_.Finish(false);
    }
    // Before the connection closes, so the other side's next attempt
    // already meets the delay.
    void Failed()
    {
        if (ended_) return;
        ended_ = true;
        budget_.Finish(true);
        if (delays_) delays_->Failed(source_, budget_.Now());
    }

private:
    PairingBudget& budget_;
    SourceRetryDelays* delays_;
    std::uint32_t source_;
    bool ended_ = false;
};

}  // namespace

HelloMessage ManagerCore::MakeHello(ConnectionPurpose purpose, const std::string& to) const
{
    HelloMessage h;
    h.purpose = purpose;
    h.fromManager = id_;
    h.toManager = to;
    h.fromText = Text();
    h.fromName = name_;
    h.fromPort = port_;
    h.nonce.resize(32);
    randombytes_buf(h.nonce.data(), h.nonce.size());
    return h;
}

void ManagerCore::PairManager(const TTetheringManagerInfo& info)
{
    if (!EnsureStarted()) throw ETetheringError("Manager " + id_ + " is disabled");
    {
        std::lock_guard lock(mutex_);
        if (keys_.count(info.ManagerIdentifier) || pairing_.count(info.ManagerIdentifier)) return;
        if (budget_->UsedUp(settings_.PairingFailureLimit, settings_.PairingFailureWindow)) return;
        pairing_.insert(info.ManagerIdentifier);
        known_[info.ManagerIdentifier] = info;
    }
    auto self = shared_from_this();
    if (!tasks_.Spawn([self, info] { self->PairAsInitiator(info); })) {
        std::lock_guard lock(mutex_);
        pairing_.erase(info.ManagerIdentifier);
    }
}

void ManagerCore::PairAsInitiator(TTetheringManagerInfo info)
{
    struct Done {
        ManagerCore* core;
        std::string id;
        ~Done()
        {
            std::lock_guard lock(core->mutex_);
            core->pairing_.erase(id);
        }
    } done{this, info.ManagerIdentifier};

    if (budget_->UsedUp(settings_.PairingFailureLimit, settings_.PairingFailureWindow)) return;
    auto password = std::make_shared<std::string>(Password());
    TRequestManagerPasswordEvent handler;
    UpdateHandlers([&](Handlers& h) { handler = h.requestPassword; });
    if (handler) {
        auto* sender = owner_;
        auto remote = info.ManagerIdentifier;
        if (Raise([handler, sender, remote, password] { handler(sender, remote, *password); }) ==
            DeliveryResult::Discarded)
            return;
    }
    // The handshake's time starts only now: the event above waited for the GUI thread.
    auto deadline = Clock::now() + settings_.HandshakeLimit;
    auto endpoint = ParseEndpoint(info.ConnectionString);
    if (!endpoint) return;
    auto fd = ConnectTcp(*endpoint, std::min(deadline, Clock::now() + settings_.ConnectLimit), stopPipe_.ReadFd());
    if (!fd.Valid()) return;
    auto ch = std::make_shared<Channel>(std::move(fd), settings_.DeadAfterSilence);
    TrackChannel(ch);
    try {
        auto hello = MakeHello(ConnectionPurpose::Pair, info.ManagerIdentifier);
        ch->SendPlain(FrameType::Hello, EncodeHello(hello), deadline);
        auto answer = AwaitHello(*ch, info.ManagerIdentifier, deadline);
        if (!answer) return ch->Close();
        // Refused or unreachable runs above cost nothing; from here on the
        // other side may learn whether its guess was right.
        if (!budget_->TryStart(settings_.PairingFailureLimit, settings_.PairingFailureWindow)) return ch->Close();
        PairingRun run(*budget_, nullptr, 0);
        crypto::PairingExchange px(crypto::PairingExchange::Role::Initiator, *password,
                                   PairingSid(hello.nonce, answer->nonce), IdBytes(id_),
                                   IdBytes(info.ManagerIdentifier));
        ch->SendPlain(FrameType::Handshake, px.Start(), deadline);
        if (!RunExchange(*ch, px, deadline)) return ch->Close();
        // The responder has the key only once it checked our confirmation.
        auto result = ch->ReceivePlain(deadline);
        if (result.type != FrameType::PairResult || DecodeU8(result.body) != 1) return ch->Close();
        run.Paired();
        {
            // Keyed before we hang up: the responder's own profile discovery
            // starts when it sees the connection end.
            std::lock_guard lock(mutex_);
            keys_[info.ManagerIdentifier] = px.PairingKey();
        }
        ch->Close();
        OnPaired(info, px.PairingKey());
    } catch (const std::exception&) {
        ch->Close();
    }
}

void ManagerCore::OnPaired(const TTetheringManagerInfo& info, Bytes key)
{
    {
        std::lock_guard lock(mutex_);
        keys_[info.ManagerIdentifier] = std::move(key);
        known_[info.ManagerIdentifier] = info;
    }
    paired_.Modify([&](std::vector<TTetheringManagerInfo>& v) {
        std::erase_if(v, [&](const auto& m) { return m.ManagerIdentifier == info.ManagerIdentifier; });
        v.push_back(info);
    });
    TManagerPairedEvent handler;
    UpdateHandlers([&](Handlers& h) { handler = h.paired; });
    if (handler) {
        auto* sender = owner_;
        Raise([handler, sender, info] { handler(sender, info); });
    }
    RunProfileDiscovery(info);
}

void ManagerCore::RunProfileDiscovery(const TTetheringManagerInfo& info)
{
    auto deadline = Clock::now() + settings_.ProfileDiscoveryLimit;
    std::vector<ProfileRecord> records;
    bool arrived = false;
    // A refused or broken attempt is tried again inside the limit: right
    // after a pairing the other side may still be storing its key.
    while (!arrived) {
        if (auto ch = OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline)) {
            try {
                ch->SendSealed(FrameType::ProfileListRequest, {}, deadline);
                auto f = ch->ReceiveSealed(deadline);
                if (f.type == FrameType::ProfileList) {
                    records = DecodeProfileList(f.body);
                    arrived = true;
                }
            } catch (const std::exception&) {
            }
            ch->Close();
        }
        if (arrived) break;
        if (WaitStopped(std::min(deadline, Clock::now() + std::chrono::milliseconds(250)))) return;
        if (Clock::now() >= deadline) break;
    }
    std::vector<TTetheringProfileInfo> reported;
    if (arrived) {
        for (const auto& r : records)
            reported.push_back({info.ManagerIdentifier, r.identifier, r.text, r.group, r.description, r.version});
        // A profile reported again leaves its old place for the end.
        remoteProfiles_.Modify([&](std::vector<TTetheringProfileInfo>& v) {
            for (const auto& p : reported) {
                std::erase_if(v, [&](const auto& q) {
                    return q.ManagerIdentifier == p.ManagerIdentifier && q.ProfileIdentifier == p.ProfileIdentifier;
                });
                v.push_back(p);
            }
        });
    }
    RaiseEndProfiles(std::move(reported));
}

void ManagerCore::UnPairManager(const TTetheringManagerInfo& info)
{
    auto deadline = Clock::now() + settings_.UnpairLimit;
    if (auto ch = OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline)) {
        try {
            ch->SendSealed(FrameType::Unpair, {}, deadline);
            ch->ReceiveSealed(deadline);
        } catch (const std::exception&) {
            // Unreachable or gone: unpaired on our side all the same.
        }
        ch->Close();
    }
    {
        std::lock_guard lock(mutex_);
        keys_.erase(info.ManagerIdentifier);
    }
    paired_.RemoveIf([&](const auto& m) { return m.ManagerIdentifier == info.ManagerIdentifier; });
}

std::shared_ptr<Channel> ManagerCore::OpenChannel(const std::string& managerId, ConnectionPurpose purpose,
                                                  Clock::time_point connectDeadline, Clock::time_point deadline)
{
    Bytes key;
    std::optional<sockaddr_in> endpoint;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return nullptr;
        auto k = keys_.find(managerId);
        auto m = known_.find(managerId);
        if (k == keys_.end() || m == known_.end()) return nullptr;
        key = k->second;
        endpoint = ParseEndpoint(m->second.ConnectionString);
    }
    if (!endpoint) return nullptr;
    auto fd = ConnectTcp(*endpoint, std::min(connectDeadline, deadline), stopPipe_.ReadFd());
    if (!fd.Valid()) return nullptr;
    auto ch = std::make_shared<Channel>(std::move(fd), settings_.DeadAfterSilence);
    TrackChannel(ch);
    try {
        ch->SendPlain(FrameType::Hello, EncodeHello(MakeHello(purpose, managerId)), deadline);
        if (!AwaitHello(*ch, managerId, deadline)) {
            ch->Close();
            return nullptr;
        }
        crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Initiator, key, IdBytes(id_), IdBytes(managerId));
        ch->SendPlain(FrameType::Handshake, hs.Start(), deadline);
        if (!RunExchange(*ch, hs, deadline)) {
            ch->Close();
            return nullptr;
        }
        ch->StartSealing(hs.Keys());
        return ch;
    } catch (const std::exception&) {
        ch->Close();
        return nullptr;
    }
}

void ManagerCore::ServeIncoming(Fd fd, ConnectionTicket ticket)
{
    auto ch = std::make_shared<Channel>(std::move(fd), settings_.DeadAfterSilence);
    TrackChannel(ch);
    auto deadline = Clock::now() + settings_.HandshakeLimit;
    try {
        auto f = ch->ReceivePlain(deadline);
        if (f.type != FrameType::Hello) return ch->Close();
        auto hello = DecodeHello(f.body);
        if (hello.version != kProtocolVersion)
            return Refuse(*ch, RefuseReason::Version,
                          "unsupported protocol version " + std::to_string(hello.version) +
                              "; this manager speaks version " + std::to_string(kProtocolVersion),
                          deadline);
        if (hello.toManager != id_) return Refuse(*ch, RefuseReason::UnknownManager, "no such manager", deadline);
        switch (hello.purpose) {
        case ConnectionPurpose::Pair:
            return ServePairing(ch, hello, ticket.Source(), deadline);
        case ConnectionPurpose::Control:
            return ServeControl(ch, hello, ticket, deadline);
        case ConnectionPurpose::Profile:
            return ServeProfile(ch, hello, ticket, deadline);
        }
    } catch (const std::exception&) {
    }
    ch->Close();
}

void ManagerCore::ServePairing(const std::shared_ptr<Channel>& ch, const HelloMessage& hello, std::uint32_t source,
                               Clock::time_point deadline)
{
    // Refusals cost the budget nothing: no guess was made.
    if (retryDelays_.MustWait(source, settings_.PairingRetryDelay, budget_->Now()))
        return Refuse(*ch, RefuseReason::Busy, "try again later", deadline);
    if (!budget_->TryStart(settings_.PairingFailureLimit, settings_.PairingFailureWindow))
        return Refuse(*ch, RefuseReason::Busy, "too many failed pairing attempts; try again later", deadline);
    PairingRun run(*budget_, &retryDelays_, source);  // an abandoned run was a guess all the same
    auto own = MakeHello(ConnectionPurpose::Pair, hello.fromManager);
    ch->SendPlain(FrameType::Hello, EncodeHello(own), deadline);
    crypto::PairingExchange px(crypto::PairingExchange::Role::Responder, Password(), PairingSid(hello.nonce, own.nonce),
                               IdBytes(hello.fromManager), IdBytes(id_));
    px.Start();
    bool succeeded = false;
    try {
        succeeded = RunExchange(*ch, px, deadline);
    } catch (const ChannelError&) {
    }
    if (!succeeded) {
        run.Failed();
        return ch->Close();
    }
    run.Paired();

    TTetheringManagerInfo info{hello.fromManager, hello.fromName, hello.fromText,
                               FormatAddress(ch->PeerAddress()) + ":" + std::to_string(hello.fromPort)};
    {
        std::lock_guard lock(mutex_);
        keys_[info.ManagerIdentifier] = px.PairingKey();
        known_[info.ManagerIdentifier] = info;
    }
    ch->SendPlain(FrameType::PairResult, EncodeU8(1), deadline);
    try {
        ch->ReceivePlain(deadline);  // until the initiator, keyed now, hangs up
    } catch (const ChannelError&) {
    }
    ch->Close();
    OnPaired(info, px.PairingKey());
}

bool ManagerCore::AnswerHandshake(const std::shared_ptr<Channel>& ch, const HelloMessage& hello,
                                  ConnectionTicket& ticket, Clock::time_point deadline)
{
    Bytes key;
    {
        std::lock_guard lock(mutex_);
        auto k = keys_.find(hello.fromManager);
        if (k != keys_.end()) key = k->second;
    }
    if (key.empty()) {
        Refuse(*ch, RefuseReason::NotPaired, "not paired", deadline);
        return false;
    }
    ch->SendPlain(FrameType::Hello, EncodeHello(MakeHello(hello.purpose, hello.fromManager)), deadline);
    crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Responder, key, IdBytes(hello.fromManager),
                                IdBytes(id_));
    hs.Start();
    if (!RunExchange(*ch, hs, deadline)) {
        ch->Close();
        return false;
    }
    ch->StartSealing(hs.Keys());
    ticket.Authenticated();
    return true;
}

void ManagerCore::ServeControl(const std::shared_ptr<Channel>& ch, const HelloMessage& hello,
                               ConnectionTicket& ticket, Clock::time_point handshakeDeadline)
{
    if (!AnswerHandshake(ch, hello, ticket, handshakeDeadline)) return;
    auto deadline = Clock::now() + settings_.HandshakeLimit;
    auto f = ch->ReceiveSealed(deadline);
    if (f.type == FrameType::ProfileListRequest) {
        ch->SendSealed(FrameType::ProfileList, EncodeProfileList(LocalProfiles()), deadline);
    } else if (f.type == FrameType::Unpair) {
        {
            std::lock_guard lock(mutex_);
            keys_.erase(hello.fromManager);
        }
        paired_.RemoveIf([&](const auto& m) { return m.ManagerIdentifier == hello.fromManager; });
        ch->SendSealed(FrameType::UnpairDone, {}, deadline);
    }
    ch->Close();
}

void ManagerCore::ServeProfile(const std::shared_ptr<Channel>& ch, const HelloMessage& hello,
                               ConnectionTicket& ticket, Clock::time_point handshakeDeadline)
{
    if (!AnswerHandshake(ch, hello, ticket, handshakeDeadline)) return;
    auto deadline = Clock::now() + settings_.HandshakeLimit;
    auto f = ch->ReceiveSealed(deadline);
    if (f.type != FrameType::ConnectProfile) return ch->Close();
    auto request = DecodeConnectProfile(f.body);
    std::shared_ptr<ProfileCore> target;
    for (auto& p : ProfilesSnapshot())
        if (p->Identifier() == request.targetProfile) target = p;
    ch->SendSealed(FrameType::ConnectResult, EncodeU8(target ? 1 : 0), deadline);
    if (!target) return ch->Close();
    target->ServeIncoming(ch, request.from, hello.fromManager);
}

}  // namespace tether

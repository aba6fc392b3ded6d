// The connection work of a manager: pairing in both roles, profile
// discovery, unpairing, and the answering side of every connection.
// Every handshake has a deadline; a peer without a pairing key is refused
// before anything but the hello is read from it. Pairing runs draw on the
// process's failure budget: each one is an online guess at the PIN.
#include <sodium.h>

#include <algorithm>

#include "tether/HandshakeSupport.h"
#include "tether/ManagerCore.h"
#include "tether/ProfileCore.h"
#include "tether/crypto/ChannelHandshake.h"
#include "tether/crypto/PairingExchange.h"

namespace zorvinka::tether {
namespace {

// The initiator's budget counts for the manager's whole life.
constexpr auto kManagerLife = std::chrono::hours(24 * 365 * 100);

// Reads the answer to our hello: the partner's hello, or nullopt when refused.
std::optional<HelloMessage> AwaitHello(Channel& ch, const std::string& expectedFrom, Clock::time_point deadline)
{
    auto f = ch.ReceivePlain(deadline);
    if (f.type != FrameType::Hello) return std::nullopt;
    auto hello = DecodeHello(f.body);
    if (hello.version != kProtocolVersion || hello.fromManager != expectedFrom) return std::nullopt;
    return hello;
}

void Uncount(std::map<std::string, int>& counts, const std::string& id)
{
    if (auto it = counts.find(id); it != counts.end() && --it->second == 0) counts.erase(it);
}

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
    bool startWorker = false;
    {
        std::lock_guard lock(mutex_);
        if (keys_.count(info.ManagerIdentifier) || pairing_.count(info.ManagerIdentifier)) return;
    }
    if (initiatorBudget_.UsedUp(settings_.initiatorFailureLimit, kManagerLife))
        return ReportOutcome({info, true, TPairingResult::Locked, 0,
                              std::to_string(settings_.initiatorFailureLimit) +
                                  " pairing runs of this manager failed already; a new search starts afresh"});
    {
        std::lock_guard lock(mutex_);
        if (keys_.count(info.ManagerIdentifier) || pairing_.count(info.ManagerIdentifier)) return;
        // A search keeps at most this many managers, so an honest caller
        // never queues more.
        if (pairQueue_.size() >= settings_.maxManagersPerSearch) {
            log_.Throttled("pairing.queue", TLogLevel::Warning,
                           "pairing with " + info.ManagerIdentifier +
                               " not started: " + std::to_string(pairQueue_.size()) + " pairings are waiting already");
            return;
        }
        pairing_.emplace(info.ManagerIdentifier, OwnRun::Waiting);
        known_[info.ManagerIdentifier] = info;
        pairQueue_.push_back(info);
        if (pairWorkers_ < settings_.maxConcurrentPairings) {
            ++pairWorkers_;
            startWorker = true;
        }
    }
    if (!startWorker) return;
    auto self = shared_from_this();
    if (tasks_.Spawn([self] { self->PairingWorker(); }, "a pairing run")) return;
    std::deque<TTetheringManagerInfo> dropped;
    {
        std::lock_guard lock(mutex_);
        if (--pairWorkers_ > 0) return;  // the running workers take it
        for (const auto& waiting : pairQueue_) pairing_.erase(waiting.ManagerIdentifier);
        dropped.swap(pairQueue_);
    }
    for (auto& m : dropped) ReportOutcome({m, true, TPairingResult::Cancelled, 0, "no worker thread was free"});
}

void ManagerCore::PairingWorker()
{
    struct Leave {
        ManagerCore* core;
        ~Leave()
        {
            std::lock_guard lock(core->mutex_);
            --core->pairWorkers_;
        }
    } leave{this};
    for (;;) {
        TTetheringManagerInfo info;
        {
            std::lock_guard lock(mutex_);
            if (pairQueue_.empty() || !running_) return;
            info = std::move(pairQueue_.front());
            pairQueue_.pop_front();
        }
        PairAsInitiator(std::move(info));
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

    auto password = std::make_shared<std::string>(Password());
    TRequestManagerPasswordEvent handler;
    UpdateHandlers([&](Handlers& h) { handler = h.requestPassword; });
    if (handler) {
        auto* sender = owner_;
        auto remote = info.ManagerIdentifier;
        if (Raise([handler, sender, remote, password] { handler(sender, remote, *password); }) ==
            DeliveryResult::Discarded)
            return ReportOutcome({info, true, TPairingResult::Cancelled, 0, "the manager was stopped"});
    }
    bool answered = false;
    auto outcome = PairingAttempt(info, *password, answered);
    // A short refusal (the other side's retry delay after someone's failed
    // run, such as our own previous press, or its own run with us under way)
    // is waited out once, so a user who retypes the PIN quickly is not told
    // that nobody was found.
    constexpr int kWaitedOut = 3;
    if (outcome.Result == TPairingResult::Busy && outcome.RetryAfterSeconds <= kWaitedOut &&
        WaitOutRefusal(info.ManagerIdentifier, Clock::now() + std::chrono::seconds(outcome.RetryAfterSeconds)))
        outcome = PairingAttempt(info, *password, answered);
    const bool paired = outcome.Result == TPairingResult::Paired;
    ReportOutcome(std::move(outcome));
    // The answering side stored that run's key and discovers the profiles.
    if (!paired || answered) return;
    crypto::SecretBytes key;
    {
        std::lock_guard lock(mutex_);
        key = keys_[info.ManagerIdentifier];
    }
    OnPaired(info, std::move(key));
}

ManagerCore::Turn ManagerCore::AwaitTurn(const std::string& managerId, OwnRun next, Clock::time_point until)
{
    std::unique_lock lock(mutex_);
    pairingTurn_.wait_until(lock, until, [&] { return !running_ || !answering_.count(managerId); });
    if (!running_) return Turn::Stopped;
    if (keys_.count(managerId)) return Turn::PairedMeanwhile;
    if (answering_.count(managerId)) return Turn::TimedOut;
    pairing_[managerId] = next;
    return Turn::Ours;
}

bool ManagerCore::WaitOutRefusal(const std::string& managerId, Clock::time_point until)
{
    std::unique_lock lock(mutex_);
    // Cut short once its own request, answered here, has paired us.
    pairingTurn_.wait_until(lock, until, [&] { return !running_ || keys_.count(managerId); });
    return running_;
}

bool ManagerCore::BeginAnswering(const std::string& asker)
{
    std::lock_guard lock(mutex_);
    if (auto own = pairing_.find(asker); own != pairing_.end()) {
        // Once it answered ours, ours is the run. While both only asked, the
        // smaller identifier keeps its own: the other side answers it.
        if (own->second == OwnRun::Exchanging) return false;
        if (own->second == OwnRun::Asked && id_ < asker) return false;
    }
    ++answering_[asker];
    return true;
}

void ManagerCore::EndAnswering(const std::string& asker)
{
    {
        std::lock_guard lock(mutex_);
        Uncount(answering_, asker);
    }
    pairingTurn_.notify_all();
}

void ManagerCore::PairedByAnswer(const TTetheringManagerInfo& asker, crypto::SecretBytes key)
{
    {
        // One step: an own run waiting for this one must see the key when it sees the end.
        std::lock_guard lock(mutex_);
        keys_[asker.ManagerIdentifier] = std::move(key);
        known_[asker.ManagerIdentifier] = asker;
        Uncount(answering_, asker.ManagerIdentifier);
    }
    pairingTurn_.notify_all();
}

TPairingOutcome ManagerCore::PairingAttempt(const TTetheringManagerInfo& info, const std::string& password,
                                            bool& answered)
{
    auto end = [&](TPairingResult result, std::string reason, int retryAfter = 0) {
        return TPairingOutcome{info, true, result, retryAfter, std::move(reason)};
    };
    // The handshake's time starts only now: the password request waited for the GUI thread.
    auto deadline = Clock::now() + settings_.handshakeLimit;
    // Between attempts a request of the other manager is answered, not refused.
    struct BackToWaiting {
        ManagerCore& core;
        const std::string& id;
        ~BackToWaiting()
        {
            std::lock_guard lock(core.mutex_);
            if (auto it = core.pairing_.find(id); it != core.pairing_.end()) it->second = OwnRun::Waiting;
        }
    } backToWaiting{*this, info.ManagerIdentifier};
    auto turn = [&](OwnRun next) -> std::optional<TPairingOutcome> {
        switch (AwaitTurn(info.ManagerIdentifier, next, deadline)) {
        case Turn::Ours:
            return std::nullopt;
        case Turn::PairedMeanwhile:
            answered = true;
            return end(TPairingResult::Paired, "by its own request, answered here");
        case Turn::Stopped:
            return end(TPairingResult::Cancelled, "the manager was stopped");
        case Turn::TimedOut:
            break;
        }
        return end(TPairingResult::NoAnswer, "its own pairing request, answered here, did not end in time");
    };
    if (auto ended = turn(OwnRun::Asked)) return *ended;
    auto endpoint = ParseEndpoint(info.ConnectionString);
    if (!endpoint) return end(TPairingResult::NoAnswer, "no address to reach it at");
    auto fd = ConnectTcp(*endpoint, std::min(deadline, Clock::now() + settings_.connectLimit), stopPipe_.ReadFd());
    if (!fd.Valid()) {
        if (WaitStopped(Clock::now())) return end(TPairingResult::Cancelled, "the manager was stopped");
        return end(TPairingResult::NoAnswer, "no connection to " + info.ConnectionString);
    }
    auto ch = std::make_shared<Channel>(std::move(fd), settings_.deadAfterSilence);
    TrackChannel(ch);
    struct CloseOnReturn {
        Channel& ch;
        ~CloseOnReturn() { ch.Close(); }
    } closeOnReturn{*ch};
    std::optional<PairingRun> run;
    try {
        auto hello = MakeHello(ConnectionPurpose::Pair, info.ManagerIdentifier);
        ch->SendPlain(FrameType::Hello, EncodeHello(hello), deadline);
        auto f = ch->ReceivePlain(deadline);
        if (f.type == FrameType::Refuse) {
            auto refusal = DecodeRefuse(f.body);
            const int retry = static_cast<int>(refusal.retryAfterSeconds);
            switch (refusal.reason) {
            case RefuseReason::Busy:
                return end(TPairingResult::Busy, refusal.text, std::max(retry, 1));
            case RefuseReason::Locked:
                return end(TPairingResult::Locked, refusal.text, retry);
            case RefuseReason::Version:
                return end(TPairingResult::Version, refusal.text);
            default:
                return end(TPairingResult::NoAnswer, "refused: " + refusal.text);
            }
        }
        if (f.type != FrameType::Hello) return end(TPairingResult::NoAnswer, "it did not answer with a hello");
        auto answer = DecodeHello(f.body);
        if (answer.version != kProtocolVersion)
            return end(TPairingResult::Version, "it speaks protocol version " + std::to_string(answer.version));
        if (answer.fromManager != info.ManagerIdentifier)
            return end(TPairingResult::NoAnswer, "another manager answered at its address");
        // Its own request may have come in since our hello went out; ours
        // goes on only if that one did not pair us. No guess made yet.
        if (auto ended = turn(OwnRun::Exchanging)) return *ended;
        if (!initiatorBudget_.TryStart(settings_.initiatorFailureLimit, kManagerLife))
            return end(TPairingResult::Locked, std::to_string(settings_.initiatorFailureLimit) +
                                                   " pairing runs of this manager failed already");
        run.emplace(initiatorBudget_, nullptr, 0);
        crypto::PairingExchange px(crypto::PairingExchange::Role::Initiator, password,
                                   PairingSid(hello.nonce, answer.nonce), IdBytes(id_),
                                   IdBytes(info.ManagerIdentifier));
        ch->SendPlain(FrameType::Handshake, px.Start(), deadline);
        auto message2 = ch->ReceivePlain(deadline);
        if (message2.type != FrameType::Handshake) return end(TPairingResult::NoAnswer, "it broke off the pairing");
        // From here on the other side may learn whether our PIN was right.
        run->Guessed();
        auto reply = px.OnMessage(message2.body);
        if (!reply.empty()) ch->SendPlain(FrameType::Handshake, reply, deadline);
        if (px.CurrentStatus() != crypto::PairingExchange::Status::Succeeded)
            return end(TPairingResult::PinRefused, "the key confirmation failed: the two sides hold different PINs");
        // The responder has the key only once it checked our confirmation.
        auto result = ch->ReceivePlain(deadline);
        if (result.type != FrameType::PairResult || DecodeU8(result.body) != 1)
            return end(TPairingResult::NoAnswer, "it did not confirm the pairing");
        run->Paired();
        // Keyed before we hang up: the responder's own profile discovery
        // starts when it sees the connection end.
        std::lock_guard lock(mutex_);
        keys_[info.ManagerIdentifier] = crypto::SecretBytes(px.PairingKey());
        return end(TPairingResult::Paired, {});
    } catch (const std::exception& e) {
        if (WaitStopped(Clock::now())) return end(TPairingResult::Cancelled, "the manager was stopped");
        return end(TPairingResult::NoAnswer, e.what());
    }
}

void ManagerCore::OnPaired(const TTetheringManagerInfo& info, crypto::SecretBytes key)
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
    auto deadline = Clock::now() + settings_.profileDiscoveryLimit;
    std::vector<ProfileRecord> records;
    bool arrived = false;
    std::string why;
    // A refused or broken attempt is tried again inside the limit: right
    // after a pairing the other side may still be storing its key.
    while (!arrived) {
        if (auto ch = OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline, why)) {
            try {
                ch->SendSealed(FrameType::ProfileListRequest, {}, deadline);
                auto f = ch->ReceiveSealed(deadline);
                if (f.type == FrameType::ProfileList) {
                    records = DecodeProfileList(f.body);
                    arrived = true;
                } else {
                    why = "it answered with something else than its profiles";
                }
            } catch (const std::exception& e) {
                why = e.what();
            }
            ch->Close();
        }
        if (!arrived) log_.Debug("asking " + info.ManagerIdentifier + " for its profiles failed: " + why);
        if (arrived) break;
        if (WaitStopped(std::min(deadline, Clock::now() + std::chrono::milliseconds(250)))) return;
        if (Clock::now() >= deadline) {
            log_.Warning("no profiles of " + info.ManagerIdentifier + " arrived in time: " + why);
            break;
        }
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
    auto deadline = Clock::now() + settings_.unpairLimit;
    std::string why;
    // Unreachable or gone: unpaired on our side all the same.
    if (auto ch = OpenChannel(info.ManagerIdentifier, ConnectionPurpose::Control, deadline, deadline, why)) {
        try {
            ch->SendSealed(FrameType::Unpair, {}, deadline);
            ch->ReceiveSealed(deadline);
        } catch (const std::exception& e) {
            log_.Debug("telling " + info.ManagerIdentifier + " of the unpairing failed: " + e.what());
        }
        ch->Close();
    } else {
        log_.Debug("telling " + info.ManagerIdentifier + " of the unpairing failed: " + why);
    }
    {
        std::lock_guard lock(mutex_);
        keys_.erase(info.ManagerIdentifier);
    }
    paired_.RemoveIf([&](const auto& m) { return m.ManagerIdentifier == info.ManagerIdentifier; });
}

std::shared_ptr<Channel> ManagerCore::OpenChannel(const std::string& managerId, ConnectionPurpose purpose,
                                                  Clock::time_point connectDeadline, Clock::time_point deadline,
                                                  std::string& why)
{
    crypto::SecretBytes key;
    std::optional<sockaddr_in> endpoint;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            why = "the manager is stopped";
            return nullptr;
        }
        auto k = keys_.find(managerId);
        auto m = known_.find(managerId);
        if (k == keys_.end() || m == known_.end()) {
            why = "it is not paired";
            return nullptr;
        }
        key = k->second;
        endpoint = ParseEndpoint(m->second.ConnectionString);
    }
    if (!endpoint) {
        why = "no address to reach it at";
        return nullptr;
    }
    auto fd = ConnectTcp(*endpoint, std::min(connectDeadline, deadline), stopPipe_.ReadFd());
    if (!fd.Valid()) {
        why = "no connection to " + FormatAddress(*endpoint);
        return nullptr;
    }
    auto ch = std::make_shared<Channel>(std::move(fd), settings_.deadAfterSilence);
    TrackChannel(ch);
    try {
        ch->SendPlain(FrameType::Hello, EncodeHello(MakeHello(purpose, managerId)), deadline);
        if (!AwaitHello(*ch, managerId, deadline)) {
            ch->Close();
            why = "it refused the connection";
            return nullptr;
        }
        crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Initiator, key.View(), IdBytes(id_),
                                    IdBytes(managerId));
        ch->SendPlain(FrameType::Handshake, hs.Start(), deadline);
        if (!RunExchange(*ch, hs, deadline)) {
            ch->Close();
            why = "the channel handshake failed";
            return nullptr;
        }
        ch->StartSealing(hs.Keys());
        return ch;
    } catch (const std::exception& e) {
        ch->Close();
        why = e.what();
        return nullptr;
    }
}

void ManagerCore::ServeAuthenticated(const std::shared_ptr<Channel>& ch, const HelloMessage& hello,
                                     ConnectionTicket place)
{
    (void)place;  // holds one of the listener's places until the connection ends
    try {
        auto deadline = Clock::now() + settings_.handshakeLimit;
        auto f = ch->ReceiveSealed(deadline);
        if (hello.purpose == ConnectionPurpose::Control) {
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
            return ch->Close();
        }
        if (f.type != FrameType::ConnectProfile) return ch->Close();
        auto request = DecodeConnectProfile(f.body);
        std::shared_ptr<ProfileCore> target;
        for (auto& p : ProfilesSnapshot())
            if (p->Identifier() == request.targetProfile) target = p;
        ch->SendSealed(FrameType::ConnectResult, EncodeU8(target ? 1 : 0), deadline);
        if (!target) return ch->Close();
        target->ServeIncoming(ch, request.from, hello.fromManager);
    } catch (const std::exception& e) {
        log_.Warning("closed the connection of " + hello.fromManager + ": " + e.what());
    }
    ch->Close();
}

}  // namespace zorvinka::tether

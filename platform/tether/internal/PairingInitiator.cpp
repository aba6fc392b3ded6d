// Every handshake has a deadline. Pairing runs draw on a failure budget:
// each one is an online guess at the PIN.
#include "tether/internal/PairingInitiator.h"

#include <algorithm>

#include "common/ScopeExit.h"
#include "tether/internal/Dialer.h"
#include "tether/internal/HandshakeSupport.h"
#include "tether/internal/LinkSupervisor.h"
#include "tether/internal/LocalManager.h"
#include "tether/internal/ManagerEvents.h"
#include "tether/internal/TaskGroup.h"
#include "tether/internal/crypto/PairingExchange.h"

namespace zorvinka::tether {
namespace {

// The initiator's budget counts for the manager's whole life.
constexpr auto kManagerLife = std::chrono::hours(24 * 365 * 100);

TPairingOutcome Ended(const TTetheringManagerInfo& info, TPairingResult result, std::string reason, int retryAfter = 0)
{
    return TPairingOutcome{info, true, result, retryAfter, std::move(reason)};
}

TPairingOutcome RefusalOutcome(const TTetheringManagerInfo& info, const RefuseMessage& refusal)
{
    const int retry = static_cast<int>(refusal.retryAfterSeconds);
    switch (refusal.reason) {
    case RefuseReason::Busy:
        return Ended(info, TPairingResult::Busy, refusal.text, std::max(retry, 1));
    case RefuseReason::Locked:
        return Ended(info, TPairingResult::Locked, refusal.text, retry);
    case RefuseReason::Version:
        return Ended(info, TPairingResult::Version, refusal.text);
    default:
        return Ended(info, TPairingResult::NoAnswer, "refused: " + refusal.text);
    }
}

}  // namespace

PairingInitiator::PairingInitiator(const TetheringSettings& settings, LinkLog log, Parts parts,
                                   std::function<std::shared_ptr<const void>()> lifeline, PairedCallback onPaired)
    : settings_(settings), log_(std::move(log)), parts_(parts), lifeline_(std::move(lifeline)),
      onPaired_(std::move(onPaired))
{}

void PairingInitiator::Open()
{
    MutexLock lock(mutex_);
    open_ = true;
}

void PairingInitiator::Close()
{
    MutexLock lock(mutex_);
    open_ = false;
}

void PairingInitiator::Clear()
{
    MutexLock lock(mutex_);
    queue_.clear();
}

void PairingInitiator::Request(const TTetheringManagerInfo& info)
{
    const std::string& id = info.ManagerIdentifier;
    if (parts_.directory.PairedOrPairing(id)) return;
    if (budget_.UsedUp(settings_.initiatorFailureLimit, kManagerLife)) {
        parts_.events.AwaitOutcome(id);
        return parts_.events.ReportOutcome(
            Ended(info, TPairingResult::Locked,
                  std::to_string(settings_.initiatorFailureLimit) +
                      " pairing runs of this manager failed already; a new search starts afresh"));
    }
    {
        MutexLock lock(mutex_);
        if (parts_.directory.PairedOrPairing(id)) return;
        // A search keeps at most this many managers, so an honest caller
        // never queues more.
        if (queue_.size() >= settings_.maxManagersPerSearch) {
            log_.Throttled("pairing.queue", TLogLevel::Warning,
                           "pairing with " + id + " not started: " + std::to_string(queue_.size()) +
                               " pairings are waiting already");
            return;
        }
        if (!parts_.directory.BeginOwnRun(info)) return;
        // Every run that is queued reports, so the caller may wait for it.
        parts_.events.AwaitOutcome(id);
        queue_.push_back(info);
        if (workers_ >= settings_.maxConcurrentPairings) return;
        ++workers_;
    }
    auto life = lifeline_();
    if (life && parts_.tasks.Spawn([this, life] { Worker(); }, "a pairing run")) return;
    std::deque<TTetheringManagerInfo> dropped;
    {
        MutexLock lock(mutex_);
        if (--workers_ > 0) return;  // the running workers take it
        for (const auto& waiting : queue_) parts_.directory.EndOwnRun(waiting.ManagerIdentifier);
        dropped.swap(queue_);
    }
    for (auto& m : dropped)
        parts_.events.ReportOutcome(Ended(m, TPairingResult::Cancelled, "no worker thread was free"));
}

void PairingInitiator::Worker()
{
    const common::ScopeExit leave([this] { LeaveWorker(); });
    for (;;) {
        TTetheringManagerInfo info;
        {
            MutexLock lock(mutex_);
            if (queue_.empty() || !open_) return;
            info = std::move(queue_.front());
            queue_.pop_front();
        }
        Run(std::move(info));
    }
}

void PairingInitiator::LeaveWorker()
{
    MutexLock lock(mutex_);
    --workers_;
}

void PairingInitiator::Run(TTetheringManagerInfo info)
{
    const common::ScopeExit done([this, &id = info.ManagerIdentifier] { parts_.directory.EndOwnRun(id); });

    auto password = std::make_shared<std::string>(parts_.local.Password());
    if (!parts_.events.RaiseRequestPassword(info.ManagerIdentifier, password))
        return parts_.events.ReportOutcome(Ended(info, TPairingResult::Cancelled, "the manager was stopped"));
    bool answered = false;
    auto outcome = Attempt(info, *password, answered);
    // A short refusal (the other side's retry delay after someone's failed
    // run, such as our own previous press, or its own run with us under way)
    // is waited out once, so a user who retypes the PIN quickly is not told
    // that nobody was found.
    constexpr int kWaitedOut = 3;
    if (outcome.Result == TPairingResult::Busy && outcome.RetryAfterSeconds <= kWaitedOut &&
        parts_.directory.AwaitPaired(info.ManagerIdentifier,
                                     Clock::now() + std::chrono::seconds(outcome.RetryAfterSeconds)))
        outcome = Attempt(info, *password, answered);
    const bool paired = outcome.Result == TPairingResult::Paired;
    parts_.events.ReportOutcome(std::move(outcome));
    // The answering side stored that run's key and discovers the profiles.
    if (!paired || answered) return;
    onPaired_(info, parts_.directory.KeyOf(info.ManagerIdentifier));
}

std::optional<TPairingOutcome> PairingInitiator::TakeTurn(const TTetheringManagerInfo& info, OwnRun next,
                                                          Clock::time_point deadline, bool& answered)
{
    switch (parts_.directory.AwaitTurn(info.ManagerIdentifier, next, deadline)) {
    case Turn::Ours:
        return std::nullopt;
    case Turn::PairedMeanwhile:
        answered = true;
        return Ended(info, TPairingResult::Paired, "by its own request, answered here");
    case Turn::Stopped:
        return Ended(info, TPairingResult::Cancelled, "the manager was stopped");
    case Turn::TimedOut:
        break;
    }
    return Ended(info, TPairingResult::NoAnswer, "its own pairing request, answered here, did not end in time");
}

TPairingOutcome PairingInitiator::Attempt(const TTetheringManagerInfo& info, const std::string& password,
                                          bool& answered)
{
    // The handshake's time starts only now: the password request waited for the GUI thread.
    auto deadline = Clock::now() + settings_.handshakeLimit;
    const common::ScopeExit backToWaiting([this, &id = info.ManagerIdentifier] { parts_.directory.OwnRunWaits(id); });
    if (auto ended = TakeTurn(info, OwnRun::Asked, deadline, answered)) return *ended;
    auto endpoint = ParseEndpoint(info.ConnectionString);
    if (!endpoint) return Ended(info, TPairingResult::NoAnswer, "no address to reach it at");
    auto ch = parts_.dialer.Connect(*endpoint, std::min(deadline, Clock::now() + settings_.connectLimit));
    if (!ch) {
        if (parts_.supervisor.WaitStopped(Clock::now()))
            return Ended(info, TPairingResult::Cancelled, "the manager was stopped");
        return Ended(info, TPairingResult::NoAnswer, "no connection to " + info.ConnectionString);
    }
    const common::ScopeExit closeOnReturn([&channel = *ch] { channel.Close(); });
    try {
        return Exchange(*ch, info, password, deadline, answered);
    } catch (const std::exception& e) {
        if (parts_.supervisor.WaitStopped(Clock::now()))
            return Ended(info, TPairingResult::Cancelled, "the manager was stopped");
        return Ended(info, TPairingResult::NoAnswer, e.what());
    }
}

TPairingOutcome PairingInitiator::Exchange(Channel& ch, const TTetheringManagerInfo& info, const std::string& password,
                                           Clock::time_point deadline, bool& answered)
{
    auto hello = parts_.local.MakeHello(ConnectionPurpose::Pair, info.ManagerIdentifier);
    ch.SendPlain(FrameType::Hello, EncodeHello(hello), deadline);
    auto f = ch.ReceivePlain(deadline);
    if (f.type == FrameType::Refuse) return RefusalOutcome(info, DecodeRefuse(f.body));
    if (f.type != FrameType::Hello) return Ended(info, TPairingResult::NoAnswer, "it did not answer with a hello");
    auto answer = DecodeHello(f.body);
    if (answer.version != kProtocolVersion)
        return Ended(info, TPairingResult::Version, "it speaks protocol version " + std::to_string(answer.version));
    if (answer.fromManager != info.ManagerIdentifier)
        return Ended(info, TPairingResult::NoAnswer, "another manager answered at its address");
    // Its own request may have come in since our hello went out; ours
    // goes on only if that one did not pair us. No guess made yet.
    if (auto ended = TakeTurn(info, OwnRun::Exchanging, deadline, answered)) return *ended;
    if (!budget_.TryStart(settings_.initiatorFailureLimit, kManagerLife))
        return Ended(info, TPairingResult::Locked,
                     std::to_string(settings_.initiatorFailureLimit) + " pairing runs of this manager failed already");
    return RunPake(ch, info, password, PairingSid(hello.nonce, answer.nonce), deadline);
}

TPairingOutcome PairingInitiator::RunPake(Channel& ch, const TTetheringManagerInfo& info, const std::string& password,
                                          const Bytes& sid, Clock::time_point deadline)
{
    PairingRun run(budget_, nullptr, 0);
    crypto::PairingExchange px(crypto::PairingExchange::Role::Initiator, password, sid,
                               IdBytes(parts_.local.Identifier()), IdBytes(info.ManagerIdentifier));
    ch.SendPlain(FrameType::Handshake, px.Start(), deadline);
    auto message2 = ch.ReceivePlain(deadline);
    if (message2.type != FrameType::Handshake) return Ended(info, TPairingResult::NoAnswer, "it broke off the pairing");
    // From here on the other side may learn whether our PIN was right.
    run.Guessed();
    auto reply = px.OnMessage(message2.body);
    if (!reply.empty()) ch.SendPlain(FrameType::Handshake, reply, deadline);
    if (px.CurrentStatus() != crypto::PairingExchange::Status::Succeeded)
        return Ended(info, TPairingResult::PinRefused,
                     "the key confirmation failed: the two sides hold different PINs");
    // The responder has the key only once it checked our confirmation.
    auto result = ch.ReceivePlain(deadline);
    if (result.type != FrameType::PairResult || DecodeU8(result.body) != 1)
        return Ended(info, TPairingResult::NoAnswer, "it did not confirm the pairing");
    run.Paired();
    // Keyed before we hang up: the responder's own profile discovery
    // starts when it sees the connection end.
    parts_.directory.StoreKey(info.ManagerIdentifier, crypto::SecretBytes(px.PairingKey()));
    return Ended(info, TPairingResult::Paired, {});
}

}  // namespace zorvinka::tether

// The answering side's handshake, one frame at a time.
#include "tether/AnsweringHandshake.h"

#include <utility>

#include "tether/HandshakeSupport.h"
#include "tether/ManagerCore.h"

namespace zorvinka::tether {
namespace {

int SecondsUp(Clock::duration d)
{
    return static_cast<int>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(d).count()));
}

}  // namespace

AnsweringHandshake::AnsweringHandshake(ManagerCore& core, Fd fd, ConnectionTicket ticket)
    : core_(core), ch_(std::make_shared<Channel>(std::move(fd), core.Settings().deadAfterSilence)),
      descriptor_(ch_->Descriptor()),
      peer_(FormatAddress(ch_->PeerAddress())),  // while it can still be read: a reset peer has none
      ticket_(std::move(ticket)), log_(core.Log())
{}

AnsweringHandshake::~AnsweringHandshake()
{
    StopCountingAsAnswered();
    if (state_ != State::Done) ch_->Close();
}

PendingHandshake::Progress AnsweringHandshake::OnReadable()
{
    try {
        while (state_ != State::Done) {
            auto frame = ch_->TryReceivePlain();
            if (!frame) break;
            OnFrame(*frame);
        }
    } catch (const std::exception& e) {
        if (state_ == State::AwaitPairerClose)
            FinishPairing();  // the initiator hung up, keyed: the usual end
        else if (state_ != State::Done)
            Drop(e.what());
    }
    switch (state_) {
    case State::Hello:
        return Progress::AwaitingHello;
    case State::Done:
        return Progress::Finished;
    default:
        return Progress::InHandshake;
    }
}

void AnsweringHandshake::Abandon(const std::string& reason, bool stopping)
{
    if (state_ == State::AwaitPairerClose)
        FinishPairing();  // paired already; only the wait for the hang-up was cut short
    else if (state_ != State::Done)
        Drop(reason, stopping);
}

void AnsweringHandshake::OnFrame(const Channel::OwnedFrame& frame)
{
    switch (state_) {
    case State::Hello:
        if (frame.type != FrameType::Hello) return Drop("it did not start with a hello");
        return OnHello(frame.body);
    case State::Pairing:
        if (frame.type != FrameType::Handshake) return Drop("unexpected frame in the pairing handshake");
        return OnPairingMessage(frame.body);
    case State::ChannelHandshake:
        if (frame.type != FrameType::Handshake) return Drop("unexpected frame in the channel handshake");
        return OnChannelMessage(frame.body);
    case State::AwaitPairerClose:
        return FinishPairing();
    case State::Done:
        return;
    }
}

void AnsweringHandshake::OnHello(const Bytes& body)
{
    hello_ = DecodeHello(body);
    if (hello_.version != kProtocolVersion)
        return RefuseWith({RefuseReason::Version, "unsupported protocol version " + std::to_string(hello_.version) +
                                                      "; this manager speaks version " +
                                                      std::to_string(kProtocolVersion)},
                          "another protocol version (" + std::to_string(hello_.version) + ")");
    if (hello_.toManager != core_.id_)
        return RefuseWith({RefuseReason::UnknownManager, "no such manager"}, "the hello was meant for another manager");
    switch (hello_.purpose) {
    case ConnectionPurpose::Pair:
        return StartPairing();
    case ConnectionPurpose::Control:
    case ConnectionPurpose::Profile:
        return StartChannelHandshake();
    }
    Drop("unknown purpose");
}

TTetheringManagerInfo AnsweringHandshake::Asker() const
{
    return {hello_.fromManager, hello_.fromName, hello_.fromText, peer_ + ":" + std::to_string(hello_.fromPort)};
}

void AnsweringHandshake::Report(TPairingResult result, std::string reason, int retryAfter)
{
    core_.ReportOutcome({Asker(), false, result, retryAfter, std::move(reason)});
}

void AnsweringHandshake::StartPairing()
{
    const auto& s = core_.Settings();
    auto& budget = *core_.budget_;
    // Refusals cost the budget nothing: no guess was made.
    if (!core_.BeginAnswering(hello_.fromManager)) {
        Report(TPairingResult::Busy, "our own pairing with it is under way", 1);
        return RefuseWith({RefuseReason::Busy, "a pairing with you is under way", 1},
                          "pairing refused: our own pairing with " + hello_.fromManager + " is under way");
    }
    countedAsAnswered_ = true;
    if (auto wait = core_.retryDelays_.Remaining(ticket_.Source(), s.pairingRetryDelay, budget.Now());
        wait > Clock::duration::zero()) {
        const int seconds = SecondsUp(wait);
        Report(TPairingResult::Busy, "its address failed a pairing a moment ago", seconds);
        return RefuseWith({RefuseReason::Busy, "try again later", static_cast<std::uint32_t>(seconds)},
                          "pairing refused: this address failed a moment ago");
    }
    if (!budget.TryStart(s.pairingFailureLimit, s.pairingFailureWindow)) {
        const int seconds = SecondsUp(budget.WaitBeforeNextRun(s.pairingFailureLimit, s.pairingFailureWindow));
        const std::string text = "too many failed pairing attempts; try again in " + std::to_string(seconds) + " s";
        Report(TPairingResult::Locked, text, seconds);
        return RefuseWith({RefuseReason::Locked, text, static_cast<std::uint32_t>(seconds)},
                          "pairing refused: " + text);
    }
    run_ = std::make_unique<PairingRun>(budget, &core_.retryDelays_, ticket_.Source());
    auto own = core_.MakeHello(ConnectionPurpose::Pair, hello_.fromManager);
    pairing_ = std::make_unique<crypto::PairingExchange>(crypto::PairingExchange::Role::Responder, core_.Password(),
                                                         PairingSid(hello_.nonce, own.nonce),
                                                         IdBytes(hello_.fromManager), IdBytes(core_.id_));
    pairing_->Start();
    state_ = State::Pairing;
    Send(FrameType::Hello, EncodeHello(own));
}

void AnsweringHandshake::OnPairingMessage(const Bytes& body)
{
    auto reply = pairing_->OnMessage(body);
    if (!reply.empty()) {
        Send(FrameType::Handshake, reply);
        // Message 2 is out: from here on the asker can tell whether its PIN
        // was right, so the run is a guess whatever happens next.
        if (pairing_->CurrentStatus() == crypto::PairingExchange::Status::InProgress) run_->Guessed();
    }
    if (state_ == State::Done) return;
    switch (pairing_->CurrentStatus()) {
    case crypto::PairingExchange::Status::InProgress:
        return;
    case crypto::PairingExchange::Status::Failed: {
        const bool guessed = run_->HasGuessed();
        run_->End();
        StopCountingAsAnswered();
        Report(guessed ? TPairingResult::PinRefused : TPairingResult::NoAnswer,
               guessed ? "the key confirmation failed: the two sides hold different PINs"
                       : "an invalid pairing message");
        state_ = State::Done;
        return ch_->Close();
    }
    case crypto::PairingExchange::Status::Succeeded:
        break;
    }
    run_->Paired();
    pairedWith_ = Asker();
    countedAsAnswered_ = false;
    core_.PairedByAnswer(pairedWith_, crypto::SecretBytes(pairing_->PairingKey()));
    Report(TPairingResult::Paired, {});
    state_ = State::AwaitPairerClose;
    Send(FrameType::PairResult, EncodeU8(1));
}

void AnsweringHandshake::FinishPairing()
{
    state_ = State::Done;
    ch_->Close();
    auto core = core_.weak_from_this().lock();
    if (!core) return;
    auto info = pairedWith_;
    crypto::SecretBytes key(pairing_->PairingKey());
    if (!core->tasks_.Spawn([core, info, key] { core->OnPaired(info, key); }, "the profile discovery after a pairing"))
        log_.Warning("paired with " + info.ManagerIdentifier + ", but its profiles cannot be discovered now");
}

void AnsweringHandshake::StartChannelHandshake()
{
    crypto::SecretBytes key;
    {
        std::lock_guard lock(core_.mutex_);
        auto k = core_.keys_.find(hello_.fromManager);
        if (k != core_.keys_.end()) key = k->second;
    }
    if (key.Empty())
        return RefuseWith({RefuseReason::NotPaired, "not paired"},
                          "a connection from " + hello_.fromManager + ", which is not paired with us");
    channel_ = std::make_unique<crypto::ChannelHandshake>(crypto::ChannelHandshake::Role::Responder, key.View(),
                                                          IdBytes(hello_.fromManager), IdBytes(core_.id_));
    channel_->Start();
    state_ = State::ChannelHandshake;
    Send(FrameType::Hello, EncodeHello(core_.MakeHello(hello_.purpose, hello_.fromManager)));
}

void AnsweringHandshake::OnChannelMessage(const Bytes& body)
{
    auto reply = channel_->OnMessage(body);
    if (!reply.empty()) Send(FrameType::Handshake, reply);
    if (state_ == State::Done) return;
    switch (channel_->CurrentStatus()) {
    case crypto::ChannelHandshake::Status::InProgress:
        return;
    case crypto::ChannelHandshake::Status::Failed:
        return Drop("the channel handshake with " + hello_.fromManager + " failed");
    case crypto::ChannelHandshake::Status::Succeeded:
        break;
    }
    ch_->StartSealing(channel_->Keys());
    ticket_.Authenticated();
    state_ = State::Done;
    auto core = core_.weak_from_this().lock();
    if (!core) return ch_->Close();
    core->TrackChannel(ch_);
    auto work = std::make_shared<std::tuple<std::shared_ptr<Channel>, HelloMessage, ConnectionTicket>>(
        ch_, std::move(hello_), std::move(ticket_));
    if (!core->tasks_.Spawn(
            [core, work] {
                auto& [ch, hello, ticket] = *work;
                core->ServeAuthenticated(ch, hello, std::move(ticket));
            },
            "an authenticated connection"))
        ch_->Close();
}

void AnsweringHandshake::Send(FrameType type, const Bytes& body)
{
    try {
        // Handshake frames are small; a peer that lets them pile up in its
        // receive window is not reading, and is dropped rather than waited for.
        ch_->SendPlain(type, body, Clock::now());
    } catch (const ChannelError& e) {
        Drop(std::string("it does not read what we send (") + e.what() + ")");
    }
}

void AnsweringHandshake::StopCountingAsAnswered()
{
    if (!std::exchange(countedAsAnswered_, false)) return;
    core_.EndAnswering(hello_.fromManager);
}

void AnsweringHandshake::RefuseWith(const RefuseMessage& refusal, const std::string& why)
{
    StopCountingAsAnswered();
    Send(FrameType::Refuse, EncodeRefuse(refusal));
    if (state_ == State::Done) return;
    state_ = State::Done;
    log_.Throttled("refused", TLogLevel::Warning, "refused a connection from " + peer_ + ": " + why);
    ch_->Close();
}

void AnsweringHandshake::Drop(const std::string& why, bool stopping)
{
    if (state_ == State::Done) return;
    const bool pairing = state_ == State::Pairing;
    state_ = State::Done;
    if (!why.empty()) log_.Throttled("incoming", TLogLevel::Warning, "closed a connection from " + peer_ + ": " + why);
    if (pairing) {
        const bool guessed = run_->HasGuessed();
        run_->End();
        StopCountingAsAnswered();
        Report(stopping ? TPairingResult::Cancelled : TPairingResult::NoAnswer,
               stopping  ? "the manager was stopped"
               : guessed ? "the asker went silent after our answer"
                         : why);
    }
    ch_->Close();
}

}  // namespace zorvinka::tether

// The answering side's handshake, one frame at a time.
#include "tether/internal/AnsweringHandshake.h"

#include <utility>

#include "tether/internal/HandshakeSupport.h"
#include "tether/internal/LocalManager.h"
#include "tether/internal/PeerDirectory.h"

namespace zorvinka::tether {
namespace {

// Rounds a wait up to whole seconds and never below 1, so the asker is not invited back before the
// wait is over: 200 ms gives 1, 3.2 s gives 4, and even zero gives 1.
int SecondsUp(Clock::duration d)
{
    return static_cast<int>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(d).count()));
}

}  // namespace

// The initialisers of descriptor_ and peer_ read ch_, so ch_ must stay declared before them in the
// class.
AnsweringHandshake::AnsweringHandshake(AnsweringContext& context, Fd fd, ConnectionTicket ticket)
    : context_(context), ch_(std::make_shared<Channel>(std::move(fd), context.Settings().deadAfterSilence)),
      descriptor_(ch_->Descriptor()),
      peer_(FormatAddress(ch_->PeerAddress())),  // while it can still be read: a reset peer has none
      ticket_(std::move(ticket)), log_(context.Log())
{}

// A handshake destroyed in mid-course gives back its answering count and closes the channel. In
// Done the channel is left alone: after ServeLater a worker shares it, and closing it here would
// cut off an authenticated connection.
AnsweringHandshake::~AnsweringHandshake()
{
    StopCountingAsAnswered();
    if (state_ != State::Done) ch_->Close();
}

PendingHandshake::Progress AnsweringHandshake::OnReadable()
{
    try {
        // One event may bring several frames, so it reads until no complete one is left. The state
        // is tested before each read because, after the hand-over to a worker, the next bytes are
        // sealed records that this loop must not take.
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
    // AwaitPairerClose falls under the default: the pairing is stored by then, but Finished is
    // reported only once FinishPairing has run.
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
    // Any frame ends the wait, whatever its type, just as the hang-up would.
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
    // Tested before the purpose, so a hello for another manager neither reaches the pairing budget
    // nor looks up a key.
    if (hello_.toManager != context_.Local().Identifier())
        return RefuseWith({RefuseReason::UnknownManager, "no such manager"}, "the hello was meant for another manager");
    switch (hello_.purpose) {
    case ConnectionPurpose::Pair:
        return StartPairing();
    case ConnectionPurpose::Control:
    case ConnectionPurpose::Profile:
        return StartChannelHandshake();
    }
    // The switch has no default, so a purpose value outside the enumeration ends up here.
    Drop("unknown purpose");
}

TTetheringManagerInfo AnsweringHandshake::Asker() const
{
    // The address is the one seen on the connection, while the port is the one the hello
    // announces.
    return {hello_.fromManager, hello_.fromName, hello_.fromText, peer_ + ":" + std::to_string(hello_.fromPort)};
}

void AnsweringHandshake::Report(TPairingResult result, std::string reason, int retryAfter)
{
    context_.ReportOutcome({Asker(), false, result, retryAfter, std::move(reason)});
}

// Three gates come before any exchange is created: no run of our own with this asker, no recent
// failure from its address, and room in the failure budget. TryStart is last, so a request that
// the first two refuse never reaches it.
void AnsweringHandshake::StartPairing()
{
    const auto& s = context_.Settings();
    auto& budget = context_.AnswerBudget();
    // Refusals cost the budget nothing: no guess was made.
    if (!context_.Directory().BeginAnswering(hello_.fromManager)) {
        Report(TPairingResult::Busy, "our own pairing with it is under way", 1);
        return RefuseWith({RefuseReason::Busy, "a pairing with you is under way", 1},
                          "pairing refused: our own pairing with " + hello_.fromManager + " is under way");
    }
    // Set only once BeginAnswering has succeeded, so the Busy refusal above does not end a count
    // it never got. The two refusals below give the count back through RefuseWith.
    countedAsAnswered_ = true;
    if (auto wait = context_.RetryDelays().Remaining(ticket_.Source(), s.pairingRetryDelay, budget.Now());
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
    run_ = std::make_unique<PairingRun>(budget, &context_.RetryDelays(), ticket_.Source());
    // The session id is built from this hello's nonce, so the same object must be the one sent
    // below; a second MakeHello could leave the two sides with different ids.
    auto own = context_.Local().MakeHello(ConnectionPurpose::Pair, hello_.fromManager);
    pairing_ = std::make_unique<crypto::PairingExchange>(
        crypto::PairingExchange::Role::Responder, context_.Local().Password(), PairingSid(hello_.nonce, own.nonce),
        IdBytes(hello_.fromManager), IdBytes(context_.Local().Identifier()));
    pairing_->Start();
    // Set before the send: if that fails, Drop must find Pairing here, or it would neither end the
    // run nor report an outcome.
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
    // Send may have dropped the connection, and Drop then ended the run and reported it. Going on
    // after a failed exchange would report the same run twice.
    if (state_ == State::Done) return;
    switch (pairing_->CurrentStatus()) {
    case crypto::PairingExchange::Status::InProgress:
        return;
    case crypto::PairingExchange::Status::Failed: {
        // Read before End() closes the run. It separates a wrong PIN, which shows only after
        // message 2 went out, from a message that was invalid before that.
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
    // Cleared directly instead of through StopCountingAsAnswered, so neither the destructor nor a
    // later Drop calls EndAnswering for a run that ended in a pairing.
    countedAsAnswered_ = false;
    context_.Directory().PairedByAnswer(pairedWith_, crypto::SecretBytes(pairing_->PairingKey()));
    Report(TPairingResult::Paired, {});
    // Leaving Pairing before the send keeps a failed send from reporting NoAnswer after Paired:
    // Drop then only logs and closes.
    state_ = State::AwaitPairerClose;
    Send(FrameType::PairResult, EncodeU8(1));
}

// Reached by the hang-up, by a further frame or by Abandon. Done is set first, so none of them can
// start the profile discovery a second time.
void AnsweringHandshake::FinishPairing()
{
    state_ = State::Done;
    ch_->Close();
    context_.DiscoverProfilesLater(pairedWith_, crypto::SecretBytes(pairing_->PairingKey()));
}

void AnsweringHandshake::StartChannelHandshake()
{
    // An empty key means the directory holds no pairing with this manager. The test must come
    // before the handshake, which would otherwise run on an empty key.
    const crypto::SecretBytes key = context_.Directory().KeyOf(hello_.fromManager);
    if (key.Empty())
        return RefuseWith({RefuseReason::NotPaired, "not paired"},
                          "a connection from " + hello_.fromManager + ", which is not paired with us");
    // The asker's identifier goes first and ours second, the same order as in the pairing
    // exchange.
    channel_ =
        std::make_unique<crypto::ChannelHandshake>(crypto::ChannelHandshake::Role::Responder, key.View(),
                                                   IdBytes(hello_.fromManager), IdBytes(context_.Local().Identifier()));
    channel_->Start();
    state_ = State::ChannelHandshake;
    Send(FrameType::Hello, EncodeHello(context_.Local().MakeHello(hello_.purpose, hello_.fromManager)));
}

void AnsweringHandshake::OnChannelMessage(const Bytes& body)
{
    auto reply = channel_->OnMessage(body);
    if (!reply.empty()) Send(FrameType::Handshake, reply);
    // A failed send has already closed the connection, so even a handshake that succeeded must not
    // be handed to a worker.
    if (state_ == State::Done) return;
    switch (channel_->CurrentStatus()) {
    case crypto::ChannelHandshake::Status::InProgress:
        return;
    case crypto::ChannelHandshake::Status::Failed:
        return Drop("the channel handshake with " + hello_.fromManager + " failed");
    case crypto::ChannelHandshake::Status::Succeeded:
        break;
    }
    // Sealing starts only after the last handshake reply went out in plain, and before the worker
    // gets the channel, since sealed sends need the keys in place.
    ch_->StartSealing(channel_->Keys());
    ticket_.Authenticated();
    // Done comes before the hand-over so that the destructor leaves the shared channel open.
    // hello_ and ticket_ are moved from in the next step and must not be read afterwards.
    state_ = State::Done;
    context_.ServeLater(ch_, std::move(hello_), std::move(ticket_));
}

// A failure does not reach the caller as an exception: Drop sets the state to Done, so a caller
// with more to do must check for that after each send.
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
    // The exchange makes repeated calls harmless: the refusal, the drop and the destructor may
    // each call this, but EndAnswering runs once for each BeginAnswering that succeeded.
    if (!std::exchange(countedAsAnswered_, false)) return;
    context_.Directory().EndAnswering(hello_.fromManager);
}

void AnsweringHandshake::RefuseWith(const RefuseMessage& refusal, const std::string& why)
{
    StopCountingAsAnswered();
    Send(FrameType::Refuse, EncodeRefuse(refusal));
    // If the refusal could not be sent, Drop has already logged and closed, and a second line
    // would describe the same connection again.
    if (state_ == State::Done) return;
    state_ = State::Done;
    log_.Throttled("refused", TLogLevel::Warning, "refused a connection from " + peer_ + ": " + why);
    ch_->Close();
}

void AnsweringHandshake::Drop(const std::string& why, bool stopping)
{
    if (state_ == State::Done) return;
    // Remembered before the state is overwritten, because only a connection in the Pairing state
    // has a run to end and an outcome to report.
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

// Framing, record protection and liveness of one connection.
#include "tether/internal/Channel.h"

#include <algorithm>
#include <cstring>

namespace zorvinka::tether {
namespace {
// Receives go into whatever room the buffer has, at least this much; the
// buffer grows once to hold a few records, so compaction is rare.
constexpr std::size_t kReceiveMinimum = 64 * 1024;
// ReadSome asks for this size only on a sealed channel with nothing buffered, so growing has no
// unread bytes to carry over and an unauthenticated peer gets room for 4096 bytes at a time.
constexpr std::size_t kReceiveBuffer = 4 * 1024 * 1024;
}

// The decoder starts with the small limit for plain frames; StartSealing raises it. Both clocks
// start now, so a new connection counts neither as silent nor as overdue for a ping.
Channel::Channel(Fd fd, std::chrono::milliseconds deadAfterSilence)
    : fd_(std::move(fd)), silence_(deadAfterSilence), decoder_(kMaxPlainBody, 0)
{
    SetNonBlocking(fd_.Get());
    TouchReceived();
    lastSent_ = Clock::now().time_since_epoch().count();
}

namespace {
// Unread bytes at close() make the kernel send a reset, which can destroy an
// acknowledgement the partner has not read yet; reading them first lets the
// connection end with a normal FIN.
void DiscardPending(SocketHandle socket)
{
    // The count bounds the work at 1024 reads of 16384 bytes, 16 MiB in all, so a partner that
    // keeps sending cannot hold up the close.
    std::uint8_t scratch[16384];
    for (int i = 0; i < 1024 && ReceiveSome(socket, scratch, sizeof scratch) > 0; ++i) {}
}
}  // namespace

Channel::~Channel()
{
    if (fd_.Valid()) DiscardPending(fd_.Get());
}

sockaddr_in Channel::PeerAddress() const
{
    sockaddr_in a{};
    // The qualifier is needed: inside the class the bare name would find this member and not the
    // free function.
    tether::PeerAddress(fd_.Get(), a);
    return a;
}

void Channel::Close()
{
    // Only the first caller does the shutdown. The flag is set before the socket calls, so loops
    // in other threads that wake up find it and throw.
    if (closed_.exchange(true)) return;
    ShutdownSending(fd_.Get());  // what we sent still goes out, then FIN
    DiscardPending(fd_.Get());
    StopReceiving(fd_.Get());  // wakes any thread blocked on the connection (Windows: at its next look)
}

void Channel::CloseWhenIdle()
{
    closeRequested_ = true;  // before the try: a sender that holds the session sees it when it lets go
    if (!session_.try_lock()) return;
    MutexLock session(session_, std::adopt_lock);
    Close();
}

Channel::Session::Session(Channel& channel) : channel_(channel) { channel.session_.lock(); }

Channel::Session::~Session()
{
    // Unlock first, then look at the flag. Looked at before the unlock, a request arriving in
    // between would be missed by both sides: CloseWhenIdle would fail its try and this holder
    // would already have passed the test.
    channel_.session_.unlock();
    channel_.CloseIfRequested();
}

void Channel::CloseIfRequested()
{
    if (closeRequested_) Close();
}

// Returns once the socket has taken all n bytes and throws otherwise. The callers hold write_,
// which keeps the frames of two senders from mixing.
void Channel::WriteAll(const std::uint8_t* data, std::size_t n, Deadline deadline)
{
    // A sender blocked on a partner that does not read still notices that
    // the partner is alive by the pings arriving meanwhile.
    bool watchIncoming = drainable_;
    // Silence counts from the later of the last arrival and the start of this
    // wait: our own slowness before it says nothing about the partner.
    const auto waitStart = Clock::now();
    auto silentSince = [&] { return std::max(LastReceived(), waitStart); };
    while (n > 0) {
        if (closed_) throw ChannelError("connection closed", ChannelError::Kind::Ended);
        auto sent = SendSome(fd_.Get(), data, n);
        if (sent > 0) {
            data += sent;
            n -= static_cast<std::size_t>(sent);
            continue;
        }
        // A send that took nothing without an error counts as a full buffer and goes on to the
        // poll.
        const int error = sent < 0 ? LastSocketError() : 0;
        if (sent < 0 && Interrupted(error)) continue;
        if (sent < 0 && !WouldBlock(error)) {
            Close();
            throw ChannelError("send failed: " + SocketErrorText(error));
        }
        // Worked out again on each pass, since arrivals move it. With 10 s of allowed silence, a
        // wait begun at 100 s and a last arrival at 95 s, the limit is 110 s; bytes arriving at
        // 104 s move it to 114 s.
        auto silentUntil = silentSince() + silence_;
        Deadline wait = silentUntil;
        if (deadline && *deadline < silentUntil) wait = deadline;
        pollfd p{fd_.Get(), static_cast<short>(POLLOUT | (watchIncoming ? POLLIN : 0)), 0};
        int r = PollSockets(&p, 1, CloseCheckWait(PollTimeout(wait)));
        if (r < 0 && Interrupted(LastSocketError())) continue;
        if (r == 0) {
            // The caller's deadline fails only this send and leaves the connection open, whereas
            // silence closes it for everyone.
            if (deadline && Clock::now() >= *deadline) throw ChannelError("send timed out");
            if (Clock::now() >= silentSince() + silence_) {
                Close();
                throw ChannelError("partner silent");
            }
            continue;
        }
        // False means another thread holds read_ and notes the arrivals itself. Polling for input
        // would then return at once, again and again, while that thread has not yet read the
        // bytes, so the watch ends for this write.
        if (watchIncoming && (p.revents & POLLIN)) watchIncoming = ReadWhileWriting();
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            Close();
            throw ChannelError("connection closed", ChannelError::Kind::Ended);
        }
    }
    lastSent_ = Clock::now().time_since_epoch().count();
}

// Takes whatever has arrived into the decoder, where it waits for the next receive. It only tries
// the lock, because a reader may hold read_ through a long wait and the sender must not be stuck
// behind it.
bool Channel::ReadWhileWriting()
{
    if (!read_.try_lock()) return false;
    MutexLock lock(read_, std::adopt_lock);
    ReadSome(Clock::now(), false);
    return true;
}

// Makes one successful receive and returns true, or returns false when the deadline passes or, if
// not blocking, when nothing is there. True does not promise a whole frame, so callers go back to
// NextFrame. The caller holds read_.
bool Channel::ReadSome(Deadline deadline, bool blocking)
{
    for (;;) {
        if (closed_) throw ChannelError("connection closed", ChannelError::Kind::Ended);
        // Handshakes stay small; a sealed connection may carry large records.
        auto tail = decoder_.WritableTail(sealed_ && decoder_.Buffered() == 0 && decoder_.Capacity() < kReceiveBuffer
                                              ? kReceiveBuffer
                                          : sealed_ ? kReceiveMinimum
                                                    : 4096);
        auto got = ReceiveSome(fd_.Get(), tail.data(), tail.size());
        if (got > 0) {
            decoder_.Commit(static_cast<std::size_t>(got));
            TouchReceived();
            return true;
        }
        // Zero bytes mean the partner has finished sending, so no further frame can arrive.
        if (got == 0) {
            Close();
            throw ChannelError("connection closed by partner", ChannelError::Kind::Ended);
        }
        const int error = LastSocketError();
        if (Interrupted(error)) continue;
        if (!WouldBlock(error)) {
            Close();
            throw ChannelError("receive failed: " + SocketErrorText(error));
        }
        if (!blocking) return false;
        pollfd p{fd_.Get(), POLLIN, 0};
        int r = PollSockets(&p, 1, CloseCheckWait(PollTimeout(deadline)));
        if (r < 0 && Interrupted(LastSocketError())) continue;
        // A wait cut short to look at the closed flag goes on to the deadline.
        if (r == 0 && (!deadline || Clock::now() < *deadline)) continue;
        if (r == 0) return false;
    }
}

void Channel::SendPlain(FrameType type, std::span<const std::uint8_t> body, Clock::time_point deadline)
{
    MutexLock lock(write_);
    Bytes frame(kFrameHeaderSize + body.size());
    PutFrameHeader(frame.data(), type, body.size());
    if (!body.empty()) std::memcpy(frame.data() + kFrameHeaderSize, body.data(), body.size());
    WriteAll(frame.data(), frame.size(), deadline);
}

// A malformed header leaves no way to find where the next frame begins, so the connection is
// closed. The error becomes a ChannelError, the type that other channel failures have.
std::optional<FrameView> Channel::NextFrame()
{
    try {
        return decoder_.Next();
    } catch (const ProtocolError& e) {
        Close();
        throw ChannelError(e.what());
    }
}

// The last kTagSize bytes of the body are the tag, so the body must be at least that long: the
// subtraction is unsigned. The header is checked along with the body, and the view is then cut
// down to the content.
void Channel::OpenSealed(FrameView& frame)
{
    auto len = frame.body.size() - kTagSize;
    if (!opener_->Open(frame.header, frame.body.data(), len, frame.body.data() + len)) {
        Close();
        throw ChannelError("record failed authentication");
    }
    frame.body = frame.body.first(len);
}

Channel::OwnedFrame Channel::ReceivePlain(Clock::time_point deadline)
{
    MutexLock lock(read_);
    for (;;) {
        auto f = NextFrame();
        // Copied, because the view points into the decoder's buffer, which the next read may
        // overwrite. The deadline covers the whole frame, so bytes that trickle in do not extend
        // it.
        if (f) return {f->type, Bytes(f->body.begin(), f->body.end())};
        if (!ReadSome(deadline)) throw ChannelError("handshake timed out");
    }
}

// Looks for a buffered frame before it reads, since one receive can bring several. The start of an
// unfinished frame stays in the decoder for the next call.
std::optional<Channel::OwnedFrame> Channel::TryReceivePlain()
{
    MutexLock lock(read_);
    for (;;) {
        if (auto f = NextFrame()) return OwnedFrame{f->type, Bytes(f->body.begin(), f->body.end())};
        if (!ReadSome(Clock::now(), false)) return std::nullopt;
    }
}

// Holding both locks keeps the switch from falling inside a frame. They are taken in the order
// WriteAll uses, write_ and then read_. sealed_ is set last because MaybePing and DrainIdle test
// it before they take either lock.
void Channel::StartSealing(const crypto::ChannelKeys& keys)
{
    MutexLock writing(write_);
    MutexLock reading(read_);
    sealer_ = std::make_unique<crypto::RecordSealer>(keys);
    opener_ = std::make_unique<crypto::RecordOpener>(keys);
    decoder_.SetLimits(kMaxSealedBody, kTagSize);
    sealed_ = true;
}

void Channel::SendSealed(FrameType type, std::span<const std::uint8_t> body, Deadline deadline)
{
    SendSealedFill(
        type, body.size(),
        [&body](std::uint8_t* out) {
            if (!body.empty()) std::memcpy(out, body.data(), body.size());
            return body.size();
        },
        deadline);
}

// Lets fill write the content straight into the send buffer, which saves a copy. It may write at
// most len bytes and returns how many it wrote. It runs under write_, so it must not send on this
// channel itself.
void Channel::SendSealedFill(FrameType type, std::size_t len, const std::function<std::size_t(std::uint8_t*)>& fill,
                             Deadline deadline)
{
    if (len > kMaxSealedBody) throw std::length_error("record too long");
    MutexLock lock(write_);
    if (!sealer_) throw ChannelError("channel not sealed");
    if (sendBuffer_.size() < kFrameHeaderSize + len + kTagSize) sendBuffer_.resize(kFrameHeaderSize + len + kTagSize);
    auto* body = sendBuffer_.data() + kFrameHeaderSize;
    auto n = fill(body);
    // The header carries the length really written: if len is 1000 and fill returns 600, the tag
    // follows at offset 600 and the rest is not sent. It must be complete before Seal, which
    // covers it too.
    PutFrameHeader(sendBuffer_.data(), type, n + kTagSize);
    try {
        sealer_->Seal({sendBuffer_.data(), kFrameHeaderSize}, body, n, body + n);
    } catch (const std::length_error&) {
        Close();
        throw ChannelError("record limit reached");
    }
    WriteAll(sendBuffer_.data(), kFrameHeaderSize + n + kTagSize, deadline);
}

// Pings are opened and skipped here, so callers see only real records. The view returned points
// into the decoder's buffer and holds only until the next read.
FrameView Channel::ReceiveSealed(Deadline deadline)
{
    MutexLock lock(read_);
    const auto waitStart = Clock::now();
    auto silentSince = [&] { return std::max(LastReceived(), waitStart); };
    for (;;) {
        if (auto f = NextFrame()) {
            OpenSealed(*f);
            if (f->type == FrameType::Ping) continue;
            return *f;
        }
        auto silentUntil = silentSince() + silence_;
        Deadline wait = silentUntil;
        if (deadline && *deadline < silentUntil) wait = deadline;
        if (!ReadSome(wait)) {
            if (deadline && Clock::now() >= *deadline) throw ChannelError("timed out");
            if (Clock::now() >= silentSince() + silence_) {
                Close();
                throw ChannelError("partner silent");
            }
        }
    }
}

// Returns a text only when the failed ping also ended the connection; nullopt covers both a ping
// sent and no ping needed.
std::optional<std::string> Channel::MaybePing(std::chrono::milliseconds interval)
{
    if (closed_ || !sealed_) return std::nullopt;
    // A held lock means a send is under way, so no ping is needed now, and waiting would stall the
    // caller.
    if (!write_.try_lock()) return std::nullopt;
    MutexLock lock(write_, std::adopt_lock);
    if (Clock::now() - Clock::time_point(Clock::duration(lastSent_.load())) < interval) return std::nullopt;
    // Polls without waiting: with a full send buffer the ping would hold the caller for up to its
    // one-second deadline.
    pollfd p{fd_.Get(), POLLOUT, 0};
    if (PollSockets(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return std::nullopt;
    // SendSealed takes write_ itself, and locking it twice in one thread would deadlock.
    lock.Unlock();
    try {
        SendSealed(FrameType::Ping, {}, Clock::now() + std::chrono::seconds(1));
    } catch (const ChannelError& e) {
        // A ping that merely timed out leaves the connection to the silence rule.
        if (closed_) return std::string("a keep-alive ping failed: ") + e.what();
    }
    return std::nullopt;
}

std::optional<std::string> Channel::DrainIdle()
{
    if (closed_ || !drainable_ || !sealed_) return std::nullopt;
    // A held session means a request is running, and the records arriving then belong to it.
    if (!session_.try_lock()) return std::nullopt;
    MutexLock session(session_, std::adopt_lock);
    MutexLock lock(read_);
    try {
        while (ReadSome(Clock::now(), false)) {}
        while (auto f = NextFrame()) {
            OpenSealed(*f);
            if (f->type != FrameType::Ping) {
                Close();
                return "the partner sent an unexpected record between requests";
            }
        }
        // Judged only after the socket has been emptied, as each read renews the time of the last
        // arrival. Tested earlier, a late call of ours would pass for the partner's silence
        // although its pings were waiting.
        if (Clock::now() >= LastReceived() + silence_) {
            Close();
            return std::string("the partner was silent too long");
        }
    } catch (const std::exception& e) {
        Close();
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace zorvinka::tether

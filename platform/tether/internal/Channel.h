// One TCP connection between two managers: frames in clear until the channel
// handshake ends, sealed records after it. Writes are serialised by a write
// lock so keep-alive pings can interleave with data; reads belong to one
// thread at a time (the connection's reader, or the sender awaiting its ack).
// Close() wakes every thread blocked on the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "tether/internal/Socket.h"
#include "tether/internal/WireFormat.h"
#include "tether/internal/crypto/ChannelKeys.h"
#include "tether/internal/crypto/RecordCipher.h"

namespace zorvinka::tether {

class ChannelError : public std::runtime_error {
public:
    // Ended: closed here or by the partner, as either side may between
    // messages. Broken: anything else (a failure, a timeout, a bad record).
    enum class Kind {
        Ended,
        Broken
    };
    explicit ChannelError(const std::string& what, Kind kind = Kind::Broken) : std::runtime_error(what), kind_(kind) {}
    bool Ended() const { return kind_ == Kind::Ended; }

private:
    Kind kind_;
};

class Channel {
public:
    using Deadline = std::optional<Clock::time_point>;

    Channel(Fd fd, std::chrono::milliseconds deadAfterSilence);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    struct OwnedFrame {
        FrameType type{};
        Bytes body;
    };
    void SendPlain(FrameType type, std::span<const std::uint8_t> body, Clock::time_point deadline);
    OwnedFrame ReceivePlain(Clock::time_point deadline);
    // For the listener's thread, which serves many connections: the next
    // whole plain frame if it has arrived, without waiting. Throws like
    // ReceivePlain when the connection ends or breaks the framing.
    std::optional<OwnedFrame> TryReceivePlain();

    void StartSealing(const crypto::ChannelKeys& keys);
    bool Sealed() const { return sealed_; }

    void SendSealed(FrameType type, std::span<const std::uint8_t> body, Deadline deadline = {});
    // Lets fill write len bytes straight into the record buffer (no copy);
    // fill returns how many it wrote.
    void SendSealedFill(FrameType type, std::size_t len, const std::function<std::size_t(std::uint8_t*)>& fill,
                        Deadline deadline = {});
    // Next sealed frame other than a ping, opened in place; valid until the
    // next receive. Throws at the deadline or after the silence limit.
    FrameView ReceiveSealed(Deadline deadline = {});

    // Keep-alive duties, called from the manager's keep-alive thread; both
    // skip when the connection is busy. Each gives the reason when it ended
    // the connection.
    std::optional<std::string> MaybePing(std::chrono::milliseconds interval);
    // Only on connections whose owner reads only in sessions.
    std::optional<std::string> DrainIdle();

    // Held by a sender across one request and its answer, so DrainIdle never
    // takes the answer.
    std::mutex& SessionMutex() { return session_; }
    void SetDrainable(bool value) { drainable_ = value; }

    void Close();
    // Closes now unless a sender holds the session; then when it lets go.
    void CloseWhenIdle();
    void CloseIfRequested();
    bool Closed() const { return closed_; }
    SocketHandle Descriptor() const { return fd_.Get(); }
    sockaddr_in PeerAddress() const;

private:
    void WriteAll(const std::uint8_t* data, std::size_t n, Deadline deadline);
    // The next whole frame in the buffer; a malformed one ends the connection.
    std::optional<FrameView> NextFrame();
    // Verifies and decrypts a sealed frame in place; a forged one ends the
    // connection.
    void OpenSealed(FrameView& frame);
    // One poll + recv into the decoder; false on deadline.
    bool ReadSome(Deadline deadline, bool blocking = true);
    void TouchReceived() { lastReceived_ = Clock::now().time_since_epoch().count(); }
    Clock::time_point LastReceived() const { return Clock::time_point(Clock::duration(lastReceived_.load())); }

    Fd fd_;
    std::chrono::milliseconds silence_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> drainable_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> sealed_{false};  // lets the keep-alive thread look without the locks
    std::atomic<Clock::rep> lastReceived_;
    std::atomic<Clock::rep> lastSent_;

    std::mutex write_;
    std::mutex read_;
    std::mutex session_;
    Bytes sendBuffer_;
    FrameDecoder decoder_;
    std::unique_ptr<crypto::RecordSealer> sealer_;
    std::unique_ptr<crypto::RecordOpener> opener_;
};

}  // namespace zorvinka::tether

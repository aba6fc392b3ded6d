// Pure encoding and decoding of the connection protocol: byte readers and
// writers, the frame layout and its incremental decoder, and the bodies of
// every message. No sockets and no crypto here, so each entry point can be
// fed arbitrary bytes by tests and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tether/internal/crypto/Bytes.h"

namespace zorvinka::tether {

// Any violation of the protocol by the remote side.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteWriter {
public:
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void U64(std::uint64_t v);
    void Raw(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    // u16 length, then the bytes; longer strings are a caller error.
    void Str(std::string_view s);
    void Blob(std::span<const std::uint8_t> data);  // u32 length, then the bytes
    Bytes& Out() { return out_; }

private:
    Bytes out_;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    std::string Str();
    Bytes Blob(std::size_t maxSize);
    std::span<const std::uint8_t> Rest();
    bool AtEnd() const { return pos_ == in_.size(); }
    // Trailing bytes are malformed input, not padding.
    void ExpectEnd() const;

private:
    std::span<const std::uint8_t> Take(std::size_t n);
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

// ---- Frames ---------------------------------------------------------------
// Every frame: u32 length (big-endian) of everything after the 5-byte header,
// u8 type, body, and on sealed links a 16-byte tag at the end.
inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMaxPlainBody = 16 * 1024;   // before the handshake ends
inline constexpr std::size_t kMaxChunkBody = 256 * 1024;  // payload of one content chunk
inline constexpr std::size_t kMaxSealedBody = kMaxChunkBody + 1024;

enum class FrameType : std::uint8_t {
    // In clear, before the channel handshake ends.
    Hello = 0x01,
    Handshake = 0x02,
    PairResult = 0x03,
    Refuse = 0x04,
    // Sealed.
    Ping = 0x10,
    ProfileListRequest = 0x11,
    ProfileList = 0x12,
    Unpair = 0x13,
    UnpairDone = 0x14,
    ConnectProfile = 0x20,
    ConnectResult = 0x21,
    ResourceBegin = 0x30,
    ResourceChunk = 0x31,
    ResourceAck = 0x32,
};

[[nodiscard]] bool IsKnownFrameType(std::uint8_t type);

void PutFrameHeader(std::uint8_t* header, FrameType type, std::size_t lengthAfterHeader);

// A frame as the decoder hands it out: a view into the decoder's buffer,
// valid until the next call on the decoder. body holds the tag, if any.
struct FrameView {
    FrameType type{};
    std::span<std::uint8_t> header;  // the 5 header bytes (associated data)
    std::span<std::uint8_t> body;
};

// Cuts a byte stream into frames. Tolerates any split of the input; rejects
// unknown types and lengths over the limit as soon as the header is complete.
class FrameDecoder {
public:
    FrameDecoder(std::size_t maxBody, std::size_t tagSize);
    void SetLimits(std::size_t maxBody, std::size_t tagSize);

    // Space to receive into directly (at least minSize bytes), then Commit.
    std::span<std::uint8_t> WritableTail(std::size_t minSize);
    void Commit(std::size_t n) { end_ += n; }
    void Feed(std::span<const std::uint8_t> bytes);

    // The next complete frame, or nullopt when more bytes are needed.
    // Throws ProtocolError on a malformed header.
    std::optional<FrameView> Next();
    std::size_t Buffered() const { return end_ - begin_; }
    std::size_t Capacity() const { return buffer_.size(); }

private:
    Bytes buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t maxBody_;
    std::size_t tagSize_;
};

// ---- Message bodies -------------------------------------------------------
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr char kHelloMagic[4] = {'Z', 'T', 'T', 'P'};

enum class ConnectionPurpose : std::uint8_t {
    Pair = 1,
    Control = 2,
    Profile = 3
};

struct HelloMessage {
    std::uint8_t version = kProtocolVersion;
    ConnectionPurpose purpose = ConnectionPurpose::Control;
    std::string fromManager;  // identifiers
    std::string toManager;
    std::string fromText;
    std::string fromName;
    std::uint16_t fromPort = 0;  // sender's listener, so the other side can reach it
    Bytes nonce;                 // 32 random bytes: session id of this connection
};
Bytes EncodeHello(const HelloMessage& m);
HelloMessage DecodeHello(std::span<const std::uint8_t> body);

enum class RefuseReason : std::uint8_t {
    Version = 1,
    UnknownManager = 2,
    NotPaired = 3,
    Busy = 4,
    Disabled = 5,
    HandshakeFailed = 6,
    Locked = 7  // pairing refused after too many failed runs
};
struct RefuseMessage {
    RefuseReason reason{};
    std::string text;
    // Seconds until a new attempt may succeed; travels only when non-zero
    // (a u32 after the text), so older refusals decode unchanged.
    std::uint32_t retryAfterSeconds = 0;
};
Bytes EncodeRefuse(const RefuseMessage& m);
RefuseMessage DecodeRefuse(std::span<const std::uint8_t> body);

struct ProfileRecord {
    std::string identifier;
    std::string text;
    std::string group;
    std::string description;
    std::int32_t version = 0;
};
Bytes EncodeProfileList(const std::vector<ProfileRecord>& profiles);
std::vector<ProfileRecord> DecodeProfileList(std::span<const std::uint8_t> body);

struct ConnectProfileMessage {
    std::string targetProfile;
    ProfileRecord from;
};
Bytes EncodeConnectProfile(const ConnectProfileMessage& m);
ConnectProfileMessage DecodeConnectProfile(std::span<const std::uint8_t> body);

enum class ValueKind : std::uint8_t {
    String = 0,
    Integer = 1,
    Boolean = 2,
    Stream = 3
};

struct ResourceBeginMessage {
    std::uint32_t sequence = 0;
    ValueKind kind = ValueKind::String;
    std::string hint;
    std::uint64_t size = 0;  // content bytes that follow in chunks
};
Bytes EncodeResourceBegin(const ResourceBeginMessage& m);
ResourceBeginMessage DecodeResourceBegin(std::span<const std::uint8_t> body);

// Content of typed data values, carried as the resource's chunk bytes.
Bytes EncodeIntegerValue(std::int64_t v);
std::int64_t DecodeIntegerValue(std::span<const std::uint8_t> content);
bool DecodeBooleanValue(std::span<const std::uint8_t> content);

Bytes EncodeU8(std::uint8_t v);
std::uint8_t DecodeU8(std::span<const std::uint8_t> body);
Bytes EncodeU32(std::uint32_t v);
std::uint32_t DecodeU32(std::span<const std::uint8_t> body);

}  // namespace zorvinka::tether

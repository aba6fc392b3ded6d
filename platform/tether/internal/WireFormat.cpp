// Encoders and decoders of the connection protocol (docs/protocol.md).
#include "tether/internal/WireFormat.h"

#include <algorithm>
#include <cstring>

namespace zorvinka::tether {

// Turns protocol messages into bytes and back, with integers sent most significant byte first. The
// Encode functions append fields to a ByteWriter and the Decode functions read them from a
// ByteReader in the same order, so the two halves of a pair have to change together. Field reads
// go through Take(), which throws ProtocolError when the input runs out. FrameDecoder works one
// level lower: received bytes enter its buffer through Feed(), or through WritableTail() and
// Commit(), and Next() cuts out one frame at a time.
void ByteWriter::U16(std::uint16_t v)
{
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
}

void ByteWriter::U32(std::uint32_t v)
{
    // The counter is signed so that the loop can end by passing below 0. 0x01020304 goes out as 01
    // 02 03 04.
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
}

void ByteWriter::U64(std::uint64_t v)
{
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
}

void ByteWriter::Str(std::string_view s)
{
    // Checked before the cast, which would turn a length of 65536 into 0 and put the reader out of
    // step with the fields.
    if (s.size() > 0xFFFF) throw std::length_error("string too long for the protocol");
    U16(static_cast<std::uint16_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
}

void ByteWriter::Blob(std::span<const std::uint8_t> data)
{
    U32(static_cast<std::uint32_t>(data.size()));
    Raw(data);
}

// Returns a view into the input, not a copy. On a short input it throws before pos_ moves.
std::span<const std::uint8_t> ByteReader::Take(std::size_t n)
{
    // pos_ stays at or below in_.size(), so this subtraction can't wrap, while pos_ + n could for
    // a huge n.
    if (in_.size() - pos_ < n) throw ProtocolError("truncated message");
    auto part = in_.subspan(pos_, n);
    pos_ += n;
    return part;
}

std::uint8_t ByteReader::U8() { return Take(1)[0]; }

std::uint16_t ByteReader::U16()
{
    auto b = Take(2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ByteReader::U32()
{
    auto b = Take(4);
    std::uint32_t v = 0;
    // Earlier bytes move up as later ones arrive: 01 02 03 04 gives 0x01, 0x0102, 0x010203, then
    // 0x01020304.
    for (auto x : b) v = (v << 8) | x;
    return v;
}

std::uint64_t ByteReader::U64()
{
    auto b = Take(8);
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

std::string ByteReader::Str()
{
    auto n = U16();
    auto b = Take(n);
    return std::string(b.begin(), b.end());
}

Bytes ByteReader::Blob(std::size_t maxSize)
{
    auto n = U32();
    // The announced length meets the caller's limit first, so at most maxSize bytes are ever
    // copied. Take() then checks that they are really there.
    if (n > maxSize) throw ProtocolError("field too long");
    auto b = Take(n);
    return Bytes(b.begin(), b.end());
}

std::span<const std::uint8_t> ByteReader::Rest()
{
    auto rest = in_.subspan(pos_);
    pos_ = in_.size();
    return rest;
}

void ByteReader::ExpectEnd() const
{
    if (!AtEnd()) throw ProtocolError("trailing bytes in message");
}

// A new FrameType has to be listed here too, because Next() throws on a type that this function
// doesn't report.
bool IsKnownFrameType(std::uint8_t t)
{
    switch (static_cast<FrameType>(t)) {
    case FrameType::Hello:
    case FrameType::Handshake:
    case FrameType::PairResult:
    case FrameType::Refuse:
    case FrameType::Ping:
    case FrameType::ProfileListRequest:
    case FrameType::ProfileList:
    case FrameType::Unpair:
    case FrameType::UnpairDone:
    case FrameType::ConnectProfile:
    case FrameType::ConnectResult:
    case FrameType::ResourceBegin:
    case FrameType::ResourceChunk:
    case FrameType::ResourceAck:
        return true;
    }
    return false;
}

// The length counts body and tag but not these 5 bytes. A 300-byte body with a 16-byte tag has
// length 316, written 00 00 01 3C. The caller provides room for kFrameHeaderSize bytes.
void PutFrameHeader(std::uint8_t* header, FrameType type, std::size_t length)
{
    header[0] = static_cast<std::uint8_t>(length >> 24);
    header[1] = static_cast<std::uint8_t>(length >> 16);
    header[2] = static_cast<std::uint8_t>(length >> 8);
    header[3] = static_cast<std::uint8_t>(length);
    header[4] = static_cast<std::uint8_t>(type);
}

FrameDecoder::FrameDecoder(std::size_t maxBody, std::size_t tagSize) : maxBody_(maxBody), tagSize_(tagSize) {}

// Takes effect at the next Next(), so frames already buffered but not yet handed out are judged by
// the new limits.
void FrameDecoder::SetLimits(std::size_t maxBody, std::size_t tagSize)
{
    maxBody_ = maxBody;
    tagSize_ = tagSize;
}

// May move or reallocate the buffer, which invalidates any FrameView handed out earlier. The span
// can be larger than minSize; Commit() must get only the number of bytes really written.
std::span<std::uint8_t> FrameDecoder::WritableTail(std::size_t minSize)
{
    if (buffer_.size() - end_ < minSize) {
        // Move the unread rest (at most one partial frame) to the front
        // before growing; the buffer never shrinks, so this is rare.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // Needed only if moving wasn't enough. With 100 bytes of buffer, begin_ 90, end_ 95 and
        // minSize 20, the move leaves 5 unread bytes and 95 free, so nothing grows.
        if (buffer_.size() - end_ < minSize) buffer_.resize(end_ + minSize);
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameDecoder::Feed(std::span<const std::uint8_t> bytes)
{
    // The input must not point into this decoder's own buffer, which may move here before the
    // copy.
    auto tail = WritableTail(bytes.size());
    std::copy(bytes.begin(), bytes.end(), tail.begin());
    Commit(bytes.size());
}

std::optional<FrameView> FrameDecoder::Next()
{
    std::size_t avail = end_ - begin_;
    if (avail < kFrameHeaderSize) {
        // With nothing unread, both marks go back to 0, so the next write gets the whole buffer
        // without a move.
        if (avail == 0) begin_ = end_ = 0;
        return std::nullopt;
    }
    std::uint8_t* h = buffer_.data() + begin_;
    std::size_t length = (std::size_t{h[0]} << 24) | (std::size_t{h[1]} << 16) | (std::size_t{h[2]} << 8) | h[3];
    // These checks run before the wait for the body, so a bad header fails at once instead of
    // after its announced length has been buffered. begin_ hasn't moved yet, so a throw leaves the
    // frame in place.
    if (!IsKnownFrameType(h[4])) throw ProtocolError("unknown frame type");
    if (length < tagSize_) throw ProtocolError("frame shorter than its tag");
    // The check above keeps this subtraction from wrapping. maxBody_ excludes the tag: with a
    // limit of 1000 and a 16-byte tag, a length of 1016 still passes.
    if (length - tagSize_ > maxBody_) throw ProtocolError("frame too long");
    if (avail < kFrameHeaderSize + length) return std::nullopt;
    FrameView f;
    f.type = static_cast<FrameType>(h[4]);
    f.header = {h, kFrameHeaderSize};
    f.body = {h + kFrameHeaderSize, length};
    // Only the mark moves; the bytes stay where they are, which keeps the returned view usable.
    begin_ += kFrameHeaderSize + length;
    return f;
}

Bytes EncodeHello(const HelloMessage& m)
{
    ByteWriter w;
    w.Raw({reinterpret_cast<const std::uint8_t*>(kHelloMagic), 4});
    w.U8(m.version);
    w.U8(static_cast<std::uint8_t>(m.purpose));
    w.Str(m.fromManager);
    w.Str(m.toManager);
    w.Str(m.fromText);
    w.Str(m.fromName);
    w.U16(m.fromPort);
    w.Blob(m.nonce);
    // Out() returns a reference to the writer's member, so without the move the whole buffer would
    // be copied.
    return std::move(w.Out());
}

HelloMessage DecodeHello(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    for (char c : kHelloMagic)
        if (r.U8() != static_cast<std::uint8_t>(c)) throw ProtocolError("not a tethering connection");
    HelloMessage m;
    m.version = r.U8();
    // Runs before the other fields are parsed, so the caller gets a message with the foreign
    // version, and the remaining fields at their defaults, instead of an exception.
    if (m.version != kProtocolVersion) {
        // Later versions may change everything after the version byte.
        m.purpose = ConnectionPurpose::Control;
        return m;
    }
    auto p = r.U8();
    if (p < 1 || p > 3) throw ProtocolError("unknown connection purpose");
    m.purpose = static_cast<ConnectionPurpose>(p);
    m.fromManager = r.Str();
    m.toManager = r.Str();
    m.fromText = r.Str();
    m.fromName = r.Str();
    m.fromPort = r.U16();
    m.nonce = r.Blob(64);
    // The limit of 64 above only bounds the copy. Lengths up to 64 other than 32, including 0,
    // fail here; longer ones already failed in Blob().
    if (m.nonce.size() != 32) throw ProtocolError("bad hello nonce");
    r.ExpectEnd();
    return m;
}

Bytes EncodeRefuse(const RefuseMessage& m)
{
    ByteWriter w;
    w.U8(static_cast<std::uint8_t>(m.reason));
    w.Str(m.text);
    if (m.retryAfterSeconds != 0) w.U32(m.retryAfterSeconds);
    return std::move(w.Out());
}

RefuseMessage DecodeRefuse(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    RefuseMessage m;
    m.reason = static_cast<RefuseReason>(r.U8());
    m.text = r.Str();
    // Leftover bytes must be exactly one u32: 1 to 3 bytes fail in U32(), and more than 4 in
    // ExpectEnd().
    if (!r.AtEnd()) {
        m.retryAfterSeconds = r.U32();
        // Keeps one encoding per message, since EncodeRefuse() leaves the field out for 0.
        if (m.retryAfterSeconds == 0) throw ProtocolError("a retry-after of 0 travels as its absence");
    }
    r.ExpectEnd();
    return m;
}

namespace {
// Shared by the profile list and ConnectProfile, so a change to the field order here or in
// GetProfile() affects both messages.
void PutProfile(ByteWriter& w, const ProfileRecord& p)
{
    w.Str(p.identifier);
    w.Str(p.text);
    w.Str(p.group);
    w.Str(p.description);
    w.U32(static_cast<std::uint32_t>(p.version));
}

ProfileRecord GetProfile(ByteReader& r)
{
    ProfileRecord p;
    p.identifier = r.Str();
    p.text = r.Str();
    p.group = r.Str();
    p.description = r.Str();
    // Undoes the unsigned cast in PutProfile(): -1 travels as FF FF FF FF and comes back as -1.
    p.version = static_cast<std::int32_t>(r.U32());
    return p;
}
}  // namespace

Bytes EncodeProfileList(const std::vector<ProfileRecord>& profiles)
{
    ByteWriter w;
    w.U16(static_cast<std::uint16_t>(profiles.size()));
    for (const auto& p : profiles) PutProfile(w, p);
    return std::move(w.Out());
}

std::vector<ProfileRecord> DecodeProfileList(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    std::vector<ProfileRecord> out;
    auto n = r.U16();
    // The count isn't used to reserve memory. If it promises more records than the body holds, a
    // read throws as truncated.
    for (unsigned i = 0; i < n; ++i) out.push_back(GetProfile(r));
    r.ExpectEnd();
    return out;
}

Bytes EncodeConnectProfile(const ConnectProfileMessage& m)
{
    ByteWriter w;
    w.Str(m.targetProfile);
    PutProfile(w, m.from);
    return std::move(w.Out());
}

ConnectProfileMessage DecodeConnectProfile(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    ConnectProfileMessage m;
    m.targetProfile = r.Str();
    m.from = GetProfile(r);
    r.ExpectEnd();
    return m;
}

Bytes EncodeResourceBegin(const ResourceBeginMessage& m)
{
    ByteWriter w;
    w.U32(m.sequence);
    w.U8(static_cast<std::uint8_t>(m.kind));
    w.Str(m.hint);
    w.U64(m.size);
    return std::move(w.Out());
}

ResourceBeginMessage DecodeResourceBegin(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    ResourceBeginMessage m;
    m.sequence = r.U32();
    auto k = r.U8();
    if (k > 3) throw ProtocolError("unknown value kind");
    m.kind = static_cast<ValueKind>(k);
    m.hint = r.Str();
    m.size = r.U64();
    r.ExpectEnd();
    // String and Stream may have any size. The two fixed sizes match what DecodeIntegerValue() and
    // DecodeBooleanValue() consume.
    if (m.kind == ValueKind::Integer && m.size != 8) throw ProtocolError("integer value must be 8 bytes");
    if (m.kind == ValueKind::Boolean && m.size != 1) throw ProtocolError("Boolean value must be 1 byte");
    return m;
}

Bytes EncodeIntegerValue(std::int64_t v)
{
    ByteWriter w;
    w.U64(static_cast<std::uint64_t>(v));
    return std::move(w.Out());
}

std::int64_t DecodeIntegerValue(std::span<const std::uint8_t> content)
{
    ByteReader r(content);
    auto v = static_cast<std::int64_t>(r.U64());
    r.ExpectEnd();
    return v;
}

bool DecodeBooleanValue(std::span<const std::uint8_t> content)
{
    ByteReader r(content);
    auto v = r.U8();
    r.ExpectEnd();
    // Only 0 and 1 are accepted, so other non-zero bytes are an error and not true.
    if (v > 1) throw ProtocolError("Boolean value out of range");
    return v == 1;
}

// The braces matter: Bytes{v} is one byte with the value v, while Bytes(v) would be v zero bytes.
Bytes EncodeU8(std::uint8_t v) { return Bytes{v}; }

std::uint8_t DecodeU8(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    auto v = r.U8();
    r.ExpectEnd();
    return v;
}

Bytes EncodeU32(std::uint32_t v)
{
    ByteWriter w;
    w.U32(v);
    return std::move(w.Out());
}

std::uint32_t DecodeU32(std::span<const std::uint8_t> body)
{
    ByteReader r(body);
    auto v = r.U32();
    r.ExpectEnd();
    return v;
}

}  // namespace zorvinka::tether

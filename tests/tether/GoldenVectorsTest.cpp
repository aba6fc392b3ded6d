// Every datagram, frame and message of docs/protocol.md by its bytes, as the
// document's golden vector tables give them (spaces only separate fields).
// Each is decoded, its fields are checked, and it is encoded again to exactly
// these bytes. The bytes are frozen: they were written from the document, not
// produced by this code's encoders, and the phone app speaks them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "tether/internal/DiscoveryDatagram.h"
#include "tether/internal/WireFormat.h"
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/RecordCipher.h"
#include "tether/internal/crypto/Sodium.h"

using namespace zorvinka::tether;

namespace {

// Runs fixed wire bytes through the decoders and back through the encoders. Datagrams go through
// ParseDatagram, a field comparison and EncodeDatagram; frames go through FrameDecoder and then a
// Recode function that checks one payload and encodes it again. Sealed records are opened and
// resealed with the keys of both ends, and their expected plaintexts are strings that the frame
// table uses too, so editing such a string affects both tests. The constants are built in the
// order they stand in, so ids, keys and helper values must stay above the tables that use them.
Bytes Hex(std::string_view hex)
{
    Bytes out;
    // Holds the first digit of a pair until the second arrives; -1 means that no digit is waiting.
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        // Letters must be lower case for this arithmetic. For "5a" the digits are 5 and 10, and 5
        // << 4 | 10 gives 0x5a.
        const int v = c <= '9' ? c - '0' : c - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting here means that a vector was mistyped; without this check the last
    // half byte would be dropped silently.
    EXPECT_EQ(high, -1) << "odd number of hex digits";
    return out;
}

// Gives two lower-case digits for each byte and no spaces. The tests compare these strings instead
// of the byte vectors, so that a failure prints readable hex.
std::string ToHex(std::span<const std::uint8_t> bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Each id is 38 characters long with its braces, which is the length 0026 in front of it in the
// vectors.
const std::string kI = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";   // the connecting manager
const std::string kR = "{3B1F5C2A-7E4D-4A9B-8C6E-1D2F3A4B5C6D}";   // the answering one
const std::string kPI = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";  // a profile of I
const std::string kPR = "{A1B2C3D4-E5F6-4789-9ABC-DEF012345678}";  // a profile of R
// 20 characters, hence the length 0014 in front of it in the announce and hello vectors.
const std::string kText = "RuvuRarodarerIredide";
// The pairing key of the CPace vector (CRYPTO.md), under which I's shutdown
// notice is tagged for R.
const Bytes kPairingKey = Hex("8296ba25e9dc3f5facce50590610a69f7eec091db04f83c8eb05201b2ae31d68");

// Gives n bytes counting up from first, for nonces that are easy to recognise in a dump:
// Sequence(0x20, 32) is 20, 21 and so on to 3f. The cast wraps past ff to 00.
Bytes Sequence(std::uint8_t first, std::size_t n)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// ---- Discovery datagrams ---------------------------------------------------

auto Fields(const DiscoveryQuery& q) { return std::tie(q.managerId, q.searchId, q.replyPort); }
// std::tie holds references, so the result may be used only while the datagram lives. A member
// left out here would escape the direct comparison of fields.
auto Fields(const DiscoveryAnnounce& a) { return std::tie(a.managerId, a.text, a.name, a.tcpPort, a.searchId); }
// Returns copies through make_tuple, because tags is a local vector and a tie to it would dangle.
// The tags are turned into pairs so that the whole list can be compared with ==.
auto Fields(const ShutdownNotice& s)
{
    std::vector<std::pair<std::string, std::array<std::uint8_t, kShutdownTagSize>>> tags;
    for (const auto& t : s.tags) tags.emplace_back(t.receiverId, t.tag);
    return std::make_tuple(s.managerId, s.nonce, tags);
}

// One datagram as bytes and as the fields they must decode to. The name becomes part of the test's
// name, so it has to be unique in the table and made of characters GoogleTest accepts there.
struct DatagramVector {
    const char* name;
    const char* hex;
    // A variant; the alternative it holds also says which kind of datagram the parser must return.
    DiscoveryDatagram fields;
};
// GoogleTest finds this overload by its argument's type and prints the name, where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const DatagramVector& v, std::ostream* os) { *os << v.name; }

// Builds the shutdown vector's fields by hand. The tag is written out as bytes and not computed,
// so the encoding test does not depend on the function that makes tags.
ShutdownNotice NoticeOfIForR()
{
    ShutdownNotice n;
    n.managerId = kI;
    // The temporary from Sequence lives until the end of this statement, long enough for the copy.
    // The nonce becomes c0 to cf.
    std::copy_n(Sequence(0xc0, kShutdownNonceSize).begin(), kShutdownNonceSize, n.nonce.begin());
    ShutdownTag tag{kR, {}};
    const Bytes t = Hex("43c999f11e2551813539e284616bb328add469f7ac39a80bbd02a385da75ad75");
    // std::copy does not check the target: the 32 bytes of hex above must fit the tag array.
    std::copy(t.begin(), t.end(), tag.tag.begin());
    n.tags.push_back(tag);
    return n;
}

// Numbers stand with their highest byte first: c350 is port 50000 and 9d08 is port 40200. Strings
// follow their two-byte length without a terminator.
const DatagramVector kDatagrams[] = {
    {"query",
     "5a544450 01 01 0026 "
     "7b36463936313946462d384238362d443031312d423432442d3030433034464339363446467d 1a2b3c4d c350",
     DiscoveryQuery{kI, 0x1A2B3C4D, 50000}},
    {"announce",
     "5a544450 01 02 0026 "
     "7b33423146354332412d374534442d344139422d384336452d3144324633413442354336447d 0014 "
     "527576755261726f646172657249726564696465 0005 70686f6e65 9d08 1a2b3c4d",
     DiscoveryAnnounce{kR, kText, "phone", 40200, 0x1A2B3C4D}},
    {"shutdown",
     "5a544450 01 03 0026 "
     "7b36463936313946462d384238362d443031312d423432442d3030433034464339363446467d "
     "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf 0001 0026 "
     "7b33423146354332412d374534442d344139422d384336452d3144324633413442354336447d "
     "43c999f11e2551813539e284616bb328add469f7ac39a80bbd02a385da75ad75",
     NoticeOfIForR()},
};

class DatagramVectors : public ::testing::TestWithParam<DatagramVector> {};

TEST_P(DatagramVectors, DecodeToTheirFieldsAndEncodeToTheSameBytes)
{
    const Bytes bytes = Hex(GetParam().hex);
    const auto parsed = ParseDatagram(bytes);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(parsed.has_value());
    // Also fatal: std::get below throws if the parser returned another alternative than the
    // expected one.
    ASSERT_EQ(parsed->index(), GetParam().fields.index());
    // The visitor is instantiated for each alternative, so T picks both the matching std::get and
    // the matching Fields overload.
    std::visit(
        [&](const auto& expected) {
            using T = std::decay_t<decltype(expected)>;
            EXPECT_EQ(Fields(std::get<T>(*parsed)), Fields(expected));
        },
        GetParam().fields);
    EXPECT_EQ(ToHex(EncodeDatagram(*parsed)), ToHex(bytes));
    // Encoding the hand-written fields too catches a decoder and an encoder that are wrong in the
    // same way, which the round trip alone would pass.
    EXPECT_EQ(ToHex(EncodeDatagram(GetParam().fields)), ToHex(bytes));
}

INSTANTIATE_TEST_SUITE_P(Protocol, DatagramVectors, ::testing::ValuesIn(kDatagrams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShutdownNoticeVector, ItsTagIsTheOneForItsReceiverUnderThePairingKey)
{
    const auto notice = NoticeOfIForR();
    // The sender's id comes before the receiver's. The tag is computed afresh here and compared
    // with the fixed bytes.
    EXPECT_EQ(ShutdownTagFor(kPairingKey, kI, kR, notice.nonce), notice.tags[0].tag);
    EXPECT_TRUE(VerifyShutdownTag(notice, kR, kPairingKey));
}

// ---- Frames ------------------------------------------------------------------

// Decodes a frame's payload, checks its fields and returns it encoded again.
using Recode = std::function<Bytes(std::span<const std::uint8_t> payload)>;

// One frame with the function that checks its payload. The expectations live inside recode, so a
// new message type needs a new Recode maker but no change to the test body.
struct FrameVector {
    const char* name;
    FrameType type;
    bool sealed;  // the bytes are header | payload; the header counts a 16-byte tag that is not shown
    const char* hex;
    // Gets the payload without header or tag, and must return the payload bytes it expects on the
    // wire.
    Recode recode;
};
void PrintTo(const FrameVector& v, std::ostream* os) { *os << v.name; }

// Makes the check for a hello. The arguments are captured by value because the returned function
// sits in the table and runs long after this call has ended.
Recode Hello(ConnectionPurpose purpose, std::string from, std::string to, std::string name, std::uint16_t port,
             Bytes nonce)
{
    return [=](std::span<const std::uint8_t> payload) {
        const auto h = DecodeHello(payload);
        EXPECT_EQ(h.version, 1);
        EXPECT_EQ(h.purpose, purpose);
        EXPECT_EQ(h.fromManager, from);
        EXPECT_EQ(h.toManager, to);
        EXPECT_EQ(h.fromText, kText);
        EXPECT_EQ(h.fromName, name);
        EXPECT_EQ(h.fromPort, port);
        EXPECT_EQ(h.nonce, nonce);
        // Encodes the decoded struct, not the expected arguments, so the round trip also covers
        // what the decoder stored.
        return EncodeHello(h);
    };
}

// Handshake messages are opaque to the framing; their content is pinned by
// the key schedule vectors of CRYPTO.md. Here: their first byte and size.
Recode HandshakeMessage(std::uint8_t first, std::size_t size)
{
    return [=](std::span<const std::uint8_t> payload) {
        EXPECT_EQ(payload.size(), size);
        // Reading element 0 of an empty span is undefined, so an empty payload is compared as 0
        // instead.
        EXPECT_EQ(payload.empty() ? 0 : payload[0], first);
        return Bytes(payload.begin(), payload.end());
    };
}

// Makes the check for a refusal: reason, text and the seconds to wait, which are 0 in the vectors
// that name no delay. In the locked vector 00000258 is 600, the same number as in its text.
Recode Refuse(RefuseReason reason, std::string text, std::uint32_t retryAfter)
{
    return [=](std::span<const std::uint8_t> payload) {
        const auto r = DecodeRefuse(payload);
        EXPECT_EQ(r.reason, reason);
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.retryAfterSeconds, retryAfter);
        return EncodeRefuse(r);
    };
}

// Serves messages whose whole payload is one byte, such as the pair result and the connect result
// with 1 for accepted and 0 for no such profile.
Recode Byte(std::uint8_t value)
{
    return [=](std::span<const std::uint8_t> payload) {
        EXPECT_EQ(DecodeU8(payload), value);
        return EncodeU8(DecodeU8(payload));
    };
}

// For messages that are a type and nothing else. When sealed they still carry a tag, which the
// test cuts off before this runs.
Recode Empty()
{
    return [](std::span<const std::uint8_t> payload) {
        EXPECT_TRUE(payload.empty());
        return Bytes{};
    };
}

// Ties references like the datagram overloads above, so the record must outlive the comparison.
auto RecordFields(const ProfileRecord& p) { return std::tie(p.identifier, p.text, p.group, p.description, p.version); }

// The product's own profile: text "DUZ", no group or description, version 1.
const ProfileRecord kProductProfileOfR{kPR, "DUZ", "", "", 1};
// In the bytes this is the id, 0003 with "DUZ", two zero lengths for the empty strings, and
// 00000001.
const ProfileRecord kProductProfileOfI{kPI, "DUZ", "", "", 1};

// Makes the check for a list of profiles, in order. The vector's second record has version
// ffffffff, which must decode to -1.
Recode ProfileList(std::vector<ProfileRecord> expected)
{
    return [=](std::span<const std::uint8_t> payload) {
        const auto list = DecodeProfileList(payload);
        EXPECT_EQ(list.size(), expected.size());
        // The size check above does not stop the test, so the loop ends at the shorter list to
        // avoid reading past either one.
        for (std::size_t i = 0; i < std::min(list.size(), expected.size()); ++i)
            EXPECT_EQ(RecordFields(list[i]), RecordFields(expected[i])) << "record " << i;
        return EncodeProfileList(list);
    };
}

// The target is a profile of the receiving side, while from describes the sender's own profile;
// the vector uses different ids, so swapping them is noticed.
Recode ConnectProfile(std::string target, ProfileRecord from)
{
    return [=](std::span<const std::uint8_t> payload) {
        const auto m = DecodeConnectProfile(payload);
        EXPECT_EQ(m.targetProfile, target);
        EXPECT_EQ(RecordFields(m.from), RecordFields(from));
        return EncodeConnectProfile(m);
    };
}

// Makes the check for the message that announces a value. The size takes eight bytes: the stream
// vector's 0000000140000000 is 5 << 30, which would not fit in 32 bits.
Recode Begin(std::uint32_t sequence, ValueKind kind, std::string hint, std::uint64_t size)
{
    return [=](std::span<const std::uint8_t> payload) {
        const auto m = DecodeResourceBegin(payload);
        EXPECT_EQ(m.sequence, sequence);
        EXPECT_EQ(m.kind, kind);
        EXPECT_EQ(m.hint, hint);
        EXPECT_EQ(m.size, size);
        return EncodeResourceBegin(m);
    };
}

// Text travels as bare bytes with no length or terminator in the chunk. The function returns the
// expected text, so the final comparison checks the bytes against it once more.
Recode TextContent(std::string text)
{
    return [=](std::span<const std::uint8_t> payload) {
        EXPECT_EQ(std::string(payload.begin(), payload.end()), text);
        return Bytes(text.begin(), text.end());
    };
}

// An integer takes eight bytes in two's complement, highest byte first: fffffffffffffffe is -2.
Recode IntegerContent(std::int64_t value)
{
    return [=](std::span<const std::uint8_t> payload) {
        EXPECT_EQ(DecodeIntegerValue(payload), value);
        return EncodeIntegerValue(DecodeIntegerValue(payload));
    };
}

// The byte is rebuilt by hand from the decoded value, as 1 or 0.
Recode BooleanContent(bool value)
{
    return [=](std::span<const std::uint8_t> payload) {
        EXPECT_EQ(DecodeBooleanValue(payload), value);
        return Bytes{static_cast<std::uint8_t>(DecodeBooleanValue(payload) ? 1 : 0)};
    };
}

// An acknowledgement is just the sequence number of a value; the 1 in the vector is the number
// that beginString announces.
Recode Ack(std::uint32_t sequence)
{
    return [=](std::span<const std::uint8_t> payload) {
        EXPECT_EQ(DecodeU32(payload), sequence);
        return EncodeU32(DecodeU32(payload));
    };
}

// Payloads that the sealed record vectors below carry as well.
const char* const kConnect =
    "0000006d 20 0026 "
    "7b41314232433344342d453546362d343738392d394142432d4445463031323334353637387d 0026 "
    "7b30463145324433432d344235412d363937382d383739362d4135423443334432453146307d 0003 44555a "
    "0000 0000 00000001";
const char* const kAccepted = "00000011 21 01";
// The length counts the payload and the tag, not the header: 4 for the sequence, 1 for the kind, 2
// + 5 for the hint and 8 for the size make 20, and 16 more make 36, or 24 in hex.
const char* const kBeginString = "00000024 30 00000001 00 0005 4054455854 0000000000000005";
const char* const kChunkString = "00000015 31 61686f6a21";
const char* const kAck = "00000014 32 00000001";
// The length 10 in hex is 16, the tag alone, as a ping has no payload.
const char* const kPing = "00000010 10";

// Each entry starts with a four-byte length and a type byte, and the length leaves these five out:
// cpaceMessage1 has 21 in hex, 33 bytes, for its 01 and the 32 bytes after it. Entries marked
// sealed count 16 bytes more than they show.
const FrameVector kFrames[] = {
    {"helloOfI", FrameType::Hello, false,
     "00000098 01 5a545450 01 01 0026 "
     "7b36463936313946462d384238362d443031312d423432442d3030433034464339363446467d 0026 "
     "7b33423146354332412d374534442d344139422d384336452d3144324633413442354336447d 0014 "
     "527576755261726f646172657249726564696465 0004 6465736b 9cbb 00000020 "
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     Hello(ConnectionPurpose::Pair, kI, kR, "desk", 40123, Sequence(0x00, 32))},
    {"helloOfR", FrameType::Hello, false,
     "00000099 01 5a545450 01 01 0026 "
     "7b33423146354332412d374534442d344139422d384336452d3144324633413442354336447d 0026 "
     "7b36463936313946462d384238362d443031312d423432442d3030433034464339363446467d 0014 "
     "527576755261726f646172657249726564696465 0005 70686f6e65 9d08 00000020 "
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
     Hello(ConnectionPurpose::Pair, kR, kI, "phone", 40200, Sequence(0x20, 32))},
    {"cpaceMessage1", FrameType::Handshake, false,
     "00000021 02 01 a6ec23345995f5949a58e2052c42dac5288542c809957d554626f62e18311d0c", HandshakeMessage(0x01, 33)},
    {"cpaceMessage2", FrameType::Handshake, false,
     "00000061 02 02 849e68f5bf951ad80224b6c5202e4531f9ae1d37b884a7bf0478e3a4aa072154 "
     "d11a12ec53a72a446a5d8ee13a32699bfa20c91cb0d66932455f805d894459f1ce0628f89135bbd543a79962d693"
     "068a0766dc8162d160906b248ddaa9e3b04a",
     HandshakeMessage(0x02, 97)},
    {"cpaceMessage3", FrameType::Handshake, false,
     "00000041 02 03 "
     "cffb5905d7dedb8a865ccbe7073fce38a12abd1cf90623bfad7c44ec4fc60300685089d39eaac0a51ebefb9dcc82"
     "85ab1d0719c45ef719e7f41c553a033b214c",
     HandshakeMessage(0x03, 65)},
    {"abort", FrameType::Handshake, false, "00000001 02 7f", HandshakeMessage(0x7F, 1)},
    {"channelMessage1", FrameType::Handshake, false,
     "00000069 02 11 01 26 "
     "7b36463936313946462d384238362d443031312d423432442d3030433034464339363446467d "
     "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f "
     "675dd574ed7789310b3d2e7681f3790b466c773b1521fecf36577958371ea52f",
     [](std::span<const std::uint8_t> payload) {
         // The id a responder looks its pairing key up by.
         const auto id = crypto::ChannelHandshake::PeekInitiatorId(payload);
         // The id stands in the message in clear behind a one-byte length, 26 in hex or 38, so it
         // can be read before a key is chosen. The payload then passes the usual check of first
         // byte and size.
         EXPECT_EQ(id, Bytes(kI.begin(), kI.end()));
         return HandshakeMessage(0x11, 105)(payload);
     }},
    {"channelMessage2", FrameType::Handshake, false,
     "00000062 02 12 00 808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f "
     "605a725d2a4adfeeb1a29e17edd621c1b7593ee8cdbc44ac6c4ab6e2f805d23c "
     "87c830ec3df3efb9180d937c21b27394d826384c0960be5afc498dda812018b8",
     HandshakeMessage(0x12, 98)},
    {"channelMessage3", FrameType::Handshake, false,
     "00000021 02 13 7ac5f9033a7507fa342d81675c80c0e4b2e36f55a4894fa42b10a1cc7d65d018", HandshakeMessage(0x13, 33)},
    {"pairResult", FrameType::PairResult, false, "00000001 03 01", Byte(1)},
    {"refuseVersion", FrameType::Refuse, false,
     "00000040 04 01 003d "
     "756e737570706f727465642070726f746f636f6c2076657273696f6e20323b2074686973206d616e616765722073"
     "7065616b732076657273696f6e2031",
     Refuse(RefuseReason::Version, "unsupported protocol version 2; this manager speaks version 1", 0)},
    {"refuseNotPaired", FrameType::Refuse, false, "0000000d 04 03 000a 6e6f7420706169726564",
     Refuse(RefuseReason::NotPaired, "not paired", 0)},
    {"refuseBusy", FrameType::Refuse, false, "00000016 04 04 000f 74727920616761696e206c61746572 00000001",
     Refuse(RefuseReason::Busy, "try again later", 1)},
    {"refuseLocked", FrameType::Refuse, false,
     "0000003b 04 07 0034 "
     "746f6f206d616e79206661696c65642070616972696e6720617474656d7074733b2074727920616761696e20696e"
     "203630302073 00000258",
     Refuse(RefuseReason::Locked, "too many failed pairing attempts; try again in 600 s", 600)},
    {"ping", FrameType::Ping, true, kPing, Empty()},
    {"profileListRequest", FrameType::ProfileListRequest, true, "00000010 11", Empty()},
    {"profileList", FrameType::ProfileList, true,
     "00000083 12 0002 0026 "
     "7b41314232433344342d453546362d343738392d394142432d4445463031323334353637387d 0003 44555a "
     "0000 0000 00000001 0026 "
     "7b30463145324433432d344235412d363937382d383739362d4135423443334432453146307d 0008 "
     "5a6f7276696e6b61 0001 67 0001 64 ffffffff",
     ProfileList({kProductProfileOfR, {kPI, "Zorvinka", "g", "d", -1}})},
    {"unpair", FrameType::Unpair, true, "00000010 13", Empty()},
    {"unpairDone", FrameType::UnpairDone, true, "00000010 14", Empty()},
    {"connectProfile", FrameType::ConnectProfile, true, kConnect, ConnectProfile(kPR, kProductProfileOfI)},
    {"connectAccepted", FrameType::ConnectResult, true, kAccepted, Byte(1)},
    {"connectNoSuchProfile", FrameType::ConnectResult, true, "00000011 21 00", Byte(0)},
    {"beginString", FrameType::ResourceBegin, true, kBeginString, Begin(1, ValueKind::String, "@TEXT", 5)},
    {"chunkString", FrameType::ResourceChunk, true, kChunkString, TextContent("ahoj!")},
    {"beginInteger", FrameType::ResourceBegin, true, "00000020 30 00000002 01 0001 6e 0000000000000008",
     Begin(2, ValueKind::Integer, "n", 8)},
    {"chunkInteger", FrameType::ResourceChunk, true, "00000018 31 fffffffffffffffe", IntegerContent(-2)},
    {"beginBoolean", FrameType::ResourceBegin, true, "00000020 30 00000003 02 0001 62 0000000000000001",
     Begin(3, ValueKind::Boolean, "b", 1)},
    {"chunkBoolean", FrameType::ResourceChunk, true, "00000011 31 01", BooleanContent(true)},
    {"beginStream", FrameType::ResourceBegin, true, "00000026 30 00000004 03 0007 4c65732e7a6970 0000000140000000",
     Begin(4, ValueKind::Stream, "Les.zip", 5ull << 30)},
    {"ack", FrameType::ResourceAck, true, kAck, Ack(1)},
};

class FrameVectors : public ::testing::TestWithParam<FrameVector> {};

// Feeds one vector to a fresh decoder, lets its recode function check the payload, and then builds
// the frame anew from the header up.
TEST_P(FrameVectors, DecodeToTheirFieldsAndEncodeToTheSameBytes)
{
    const auto& v = GetParam();
    const Bytes bytes = Hex(v.hex);
    const std::size_t tag = v.sealed ? kTagSize : 0;
    // Sealed and plain frames have different size limits, and the decoder is told how many tag
    // bytes to expect.
    FrameDecoder decoder(v.sealed ? kMaxSealedBody : kMaxPlainBody, tag);
    decoder.Feed(bytes);
    // For a plain frame tag is 0 and this feeds nothing.
    decoder.Feed(Bytes(tag, 0xEE));  // stands in for the tag; the record vectors below have real ones
    const auto frame = decoder.Next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->type, v.type);
    // Nothing may be left over: a length in the header that is too small for the bytes would leave
    // some in the buffer.
    EXPECT_EQ(decoder.Buffered(), 0u);
    // The body still ends with the filler tag, which the recode functions must not see.
    const Bytes payload = v.recode(frame->body.first(frame->body.size() - tag));

    Bytes again(kFrameHeaderSize);
    // The length written must include the tag although none is appended, since the vector's header
    // counts it too.
    PutFrameHeader(again.data(), v.type, payload.size() + tag);
    again.insert(again.end(), payload.begin(), payload.end());
    EXPECT_EQ(ToHex(again), ToHex(bytes));
}

INSTANTIATE_TEST_SUITE_P(Protocol, FrameVectors, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sealed records ----------------------------------------------------------

// The channel vector's record keys (CRYPTO.md): initiator to responder and back.
const Bytes kI2rKey = Hex("3a1921c7c75ceff10e3c12452a3599ae53f0e25f60433b7f9000ee75ab6a0a80");
const Bytes kI2rIv = Hex("5a51bb1e999bc3e46fa7c3cb");
// The key and IV for records from the responder to the initiator. Each direction has its own pair.
const Bytes kR2iKey = Hex("a61fdd25b0ee2a4ed43d627518127b70a79aec4dc617e2546c1e7635da62061a");
const Bytes kR2iIv = Hex("fb90a9a0056c3b941e00b67b");

// Gives one end's view of the same four values: what the initiator sends with, the responder
// receives with. A sealer and an opener therefore fit together only when one is built with true
// and the other with false.
crypto::ChannelKeys KeysOf(bool initiator, crypto::RecordSuite suite)
{
    crypto::ChannelKeys k;
    k.suite = suite;
    const Bytes& sendKey = initiator ? kI2rKey : kR2iKey;
    const Bytes& sendIv = initiator ? kI2rIv : kR2iIv;
    const Bytes& receiveKey = initiator ? kR2iKey : kI2rKey;
    const Bytes& receiveIv = initiator ? kR2iIv : kI2rIv;
    // These copies trust the arrays to be at least as long as the hex constants: 32 bytes for a
    // key and 12 for an IV.
    std::copy(sendKey.begin(), sendKey.end(), k.sendKey.begin());
    std::copy(sendIv.begin(), sendIv.end(), k.sendIv.begin());
    std::copy(receiveKey.begin(), receiveKey.end(), k.receiveKey.begin());
    std::copy(receiveIv.begin(), receiveIv.end(), k.receiveIv.begin());
    return k;
}

// One protected record and the plain frame it must open to. Both strings begin with the same five
// header bytes, because the header is not encrypted.
struct SealedRecord {
    bool fromInitiator;
    const char* hex;      // header | ciphertext | tag
    const char* payload;  // the frame vector it carries
};

// Both ends of one connection: each record is opened by the other side to
// its payload, and sealed again by its sender to the same bytes.
void PlayRecords(crypto::RecordSuite suite, std::initializer_list<SealedRecord> records, int skipFromResponder = 0)
{
    // Sealers and openers live through the whole list because they count their records. The
    // records must therefore stay in sending order; removing or moving one changes the bytes
    // expected of the later ones in its direction.
    crypto::RecordSealer initiatorSeals(KeysOf(true, suite)), responderSeals(KeysOf(false, suite));
    crypto::RecordOpener responderOpens(KeysOf(false, suite)), initiatorOpens(KeysOf(true, suite));
    // Earlier records of the responder, to bring its counter where the vector is.
    for (int i = 0; i < skipFromResponder; ++i) {
        // An empty ping is enough here: its header announces the tag alone and there is no data to
        // encrypt.
        std::uint8_t header[kFrameHeaderSize], tag[kTagSize];
        PutFrameHeader(header, FrameType::Ping, kTagSize);
        responderSeals.Seal(header, nullptr, 0, tag);
        // Opening each skipped record moves the receiver's counter along with the sender's;
        // sealing alone would leave the two out of step.
        ASSERT_TRUE(initiatorOpens.Open(header, nullptr, 0, tag));
    }
    for (const auto& r : records) {
        SCOPED_TRACE(r.hex);
        const Bytes bytes = Hex(r.hex);
        FrameDecoder decoder(kMaxSealedBody, kTagSize);
        decoder.Feed(bytes);
        auto frame = decoder.Next();
        ASSERT_TRUE(frame.has_value());
        // The tag is the last part of the body. For a ping this gives 16 - 16 = 0 bytes of
        // ciphertext.
        const std::size_t length = frame->body.size() - kTagSize;
        auto& opener = r.fromInitiator ? responderOpens : initiatorOpens;
        // Decrypts in place, so the same body is compared as plaintext below. It is fatal on
        // failure, since after a missed record the counters of this direction would no longer
        // match.
        ASSERT_TRUE(opener.Open(frame->header, frame->body.data(), length, frame->body.data() + length));
        const Bytes expected = Hex(r.payload);
        EXPECT_EQ(ToHex(frame->header), ToHex(std::span(expected).first(kFrameHeaderSize)));
        EXPECT_EQ(ToHex(frame->body.first(length)), ToHex(std::span(expected).subspan(kFrameHeaderSize)));

        // Starts from the plain frame and makes room behind it for the tag. The header needs no
        // change, as its length already counts the tag.
        Bytes again = expected;
        again.resize(again.size() + kTagSize);
        auto& sealer = r.fromInitiator ? initiatorSeals : responderSeals;
        // Encrypts the payload where it lies and writes the tag right behind it. The sealer
        // belongs to the sender, so its counter advances once for each record, as the opener's did
        // above.
        sealer.Seal(std::span(again).first(kFrameHeaderSize), again.data() + kFrameHeaderSize, length,
                    again.data() + kFrameHeaderSize + length);
        EXPECT_EQ(ToHex(again), ToHex(bytes));
    }
}

// Plays a short connection: a profile is requested and accepted, a string is announced, sent and
// acknowledged, and a ping follows. The initiator seals four records and the responder two, each
// side with its own count.
TEST(SealedRecordVectors, AProfileConnectionUnderChaCha20Poly1305)
{
    PlayRecords(
        crypto::RecordSuite::ChaCha20Poly1305,
        {{true,
          "0000006d 20 "
          "e2b03f4fd0f71e550f6ce64db55a0015e1861bfc189e31281c65cdf53c29fc2ef7237c967cb96bd045564402f040"
          "18ceaa1165e00db51c317262fc2cf6b8644df68d2834cd6313a65c167c50d3ebd581bbf8f9a2d0ad2f54fe254b76"
          "5d 26e15acba7e0332c7c27dfd7526c38ae",
          kConnect},
         {false, "00000011 21 94 a39be7e2bdcee0539116f04c02810b2b", kAccepted},
         {true, "00000024 30 dd5d26e2da5c19070908616695cb66cff533f046 a807d534bc84897d7746870c96d5eda0", kBeginString},
         {true, "00000015 31 fc87512430 7d864623131f2b4da7cd40ee4fc6abeb", kChunkString},
         {false, "00000014 32 6a2a295b e23cb8328d9bb5a14f0ca79b77b1dedb", kAck},
         {true, "00000010 10 896bd4435020c8498e207e1beec00391", kPing}});
}

// Five skipped pings are the responder's records 0 to 4, so its acknowledgement is record 5. The
// initiator's ping is its first record, as the skipping touches one direction only.
TEST(SealedRecordVectors, TheSameKeysUnderAes256Gcm)
{
    // Must come before PlayRecords, which builds sealers for this suite at once. A CPU without
    // support counts as a skipped test, not a failed one.
    if (!crypto::AesGcmAvailable()) GTEST_SKIP() << "no AES-256-GCM on this CPU";
    // The responder's record 5 shows the counter in the nonce.
    PlayRecords(crypto::RecordSuite::Aes256Gcm,
                {{true, "00000010 10 3e9cd441b4f745cabde094fabb151091", kPing},
                 {false, "00000014 32 53024ced 0491607f64274884b69641ccafd3c685", kAck}},
                5);
}

}  // namespace

// The frame decoder and message codecs, fed split, truncated, oversized and
// malformed input.
#include <gtest/gtest.h>

#include "tether/internal/WireFormat.h"

using namespace zorvinka::tether;

namespace {

Bytes Frame(FrameType type, const Bytes& body, std::size_t tag = 0)
{
    Bytes f(kFrameHeaderSize);
    PutFrameHeader(f.data(), type, body.size() + tag);
    f.insert(f.end(), body.begin(), body.end());
    f.insert(f.end(), tag, 0xEE);
    return f;
}

std::vector<std::pair<FrameType, Bytes>> DecodeAll(FrameDecoder& d)
{
    std::vector<std::pair<FrameType, Bytes>> out;
    while (auto f = d.Next()) out.emplace_back(f->type, Bytes(f->body.begin(), f->body.end()));
    return out;
}

// Every way of cutting two frames into pieces yields the same two frames.
TEST(FrameDecoderTest, AnySplitOfTheInputGivesTheSameFrames)
{
    auto stream = Frame(FrameType::Hello, Bytes{1, 2, 3});
    auto second = Frame(FrameType::Ping, {});
    stream.insert(stream.end(), second.begin(), second.end());
    for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
            FrameDecoder d(kMaxPlainBody, 0);
            std::vector<std::pair<FrameType, Bytes>> got;
            for (auto [from, to] : {std::pair{std::size_t{0}, cut1}, {cut1, cut2}, {cut2, stream.size()}}) {
                d.Feed({stream.data() + from, to - from});
                for (auto& f : DecodeAll(d)) got.push_back(f);
            }
            ASSERT_EQ(got.size(), 2u) << cut1 << "/" << cut2;
            EXPECT_EQ(got[0].first, FrameType::Hello);
            EXPECT_EQ(got[0].second, (Bytes{1, 2, 3}));
            EXPECT_EQ(got[1].first, FrameType::Ping);
            EXPECT_TRUE(got[1].second.empty());
            EXPECT_EQ(d.Buffered(), 0u);
        }
    }
}

struct BadFrame {
    const char* name;
    Bytes input;
    std::size_t maxBody;
    std::size_t tag;
    bool rejected;  // false: incomplete, waits for more
};

// Rows print as their names in test listings.
void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.name; }

class FrameDecoderTable : public ::testing::TestWithParam<BadFrame> {};

TEST_P(FrameDecoderTable, RejectsOrWaits)
{
    const auto& c = GetParam();
    FrameDecoder d(c.maxBody, c.tag);
    d.Feed(c.input);
    if (c.rejected) {
        EXPECT_THROW(d.Next(), ProtocolError);
    } else {
        EXPECT_FALSE(d.Next().has_value());
    }
}

Bytes Header(std::uint32_t length, std::uint8_t type)
{
    return Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDecoderTable,
    ::testing::Values(
        BadFrame{"empty", {}, kMaxPlainBody, 0, false},
        BadFrame{"partialHeader", Bytes{0, 0, 0}, kMaxPlainBody, 0, false},
        BadFrame{"truncatedBody", Header(10, 0x01), kMaxPlainBody, 0, false},
        BadFrame{"oneOverLimit", Header(kMaxPlainBody + 1, 0x01), kMaxPlainBody, 0, true},
        BadFrame{"hugeLength", Header(0xFFFFFFFF, 0x01), kMaxPlainBody, 0, true},
        BadFrame{"sealedOverLimit", Header(kMaxSealedBody + kTagSize + 1, 0x31), kMaxSealedBody, kTagSize, true},
        BadFrame{"sealedAtLimitWaits", Header(kMaxSealedBody + kTagSize, 0x31), kMaxSealedBody, kTagSize, false},
        BadFrame{"shorterThanTag", Header(kTagSize - 1, 0x10), kMaxSealedBody, kTagSize, true},
        BadFrame{"typeZero", Header(0, 0x00), kMaxPlainBody, 0, true},
        BadFrame{"unknownType", Header(0, 0x7E), kMaxPlainBody, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageCodecTest, RoundTrips)
{
    HelloMessage h;
    h.purpose = ConnectionPurpose::Profile;
    h.fromManager = "{A}";
    h.toManager = "{B}";
    h.fromText = "RuvuRarodarerIredide";
    h.fromName = "host";
    h.fromPort = 40123;
    h.nonce.assign(32, 5);
    auto back = DecodeHello(EncodeHello(h));
    EXPECT_EQ(back.purpose, h.purpose);
    EXPECT_EQ(back.fromManager, h.fromManager);
    EXPECT_EQ(back.toManager, h.toManager);
    EXPECT_EQ(back.fromText, h.fromText);
    EXPECT_EQ(back.fromPort, h.fromPort);
    EXPECT_EQ(back.nonce, h.nonce);

    std::vector<ProfileRecord> list{{"{1}", "Zorvinka", "g", "d", 3}, {"{2}", "", "", "", -1}};
    auto l = DecodeProfileList(EncodeProfileList(list));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].text, "Zorvinka");
    EXPECT_EQ(l[1].version, -1);

    ResourceBeginMessage r{7, ValueKind::Stream, "Les.jaro", 5ull << 30};
    auto rb = DecodeResourceBegin(EncodeResourceBegin(r));
    EXPECT_EQ(rb.sequence, 7u);
    EXPECT_EQ(rb.kind, ValueKind::Stream);
    EXPECT_EQ(rb.size, 5ull << 30);  // beyond 4 GiB
    EXPECT_EQ(DecodeIntegerValue(EncodeIntegerValue(-5)), -5);
}

// Refusals by their bytes: the retry-after travels only when there is one,
// so a refusal without it is what older managers send and read.
TEST(MessageCodecTest, RefusalsCarryARetryAfterOnlyWhenThereIsOne)
{
    const Bytes locked{0x07, 0x00, 0x02, 'n', 'o', 0x00, 0x00, 0x02, 0x58};
    EXPECT_EQ(EncodeRefuse({RefuseReason::Locked, "no", 600}), locked);
    auto back = DecodeRefuse(locked);
    EXPECT_EQ(back.reason, RefuseReason::Locked);
    EXPECT_EQ(back.text, "no");
    EXPECT_EQ(back.retryAfterSeconds, 600u);

    const Bytes plain{0x03, 0x00, 0x01, 'x'};
    EXPECT_EQ(EncodeRefuse({RefuseReason::NotPaired, "x"}), plain);
    EXPECT_EQ(DecodeRefuse(plain).retryAfterSeconds, 0u);

    for (const Bytes& bad : {Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // a zero retry-after
                             Bytes{0x04, 0x00, 0x00, 0x00, 0x01},              // a cut one
                             Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}})
        EXPECT_THROW(DecodeRefuse(bad), ProtocolError);
}

struct BadBody {
    const char* name;
    Bytes body;
    int decoder;  // 0 hello, 1 profile list, 2 resource begin, 3 Boolean, 4 integer
};

// Rows print as their names in test listings.
void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

class MessageDecoderTable : public ::testing::TestWithParam<BadBody> {};

TEST_P(MessageDecoderTable, Rejects)
{
    const auto& c = GetParam();
    switch (c.decoder) {
    case 0:
        EXPECT_THROW(DecodeHello(c.body), ProtocolError);
        break;
    case 1:
        EXPECT_THROW(DecodeProfileList(c.body), ProtocolError);
        break;
    case 2:
        EXPECT_THROW(DecodeResourceBegin(c.body), ProtocolError);
        break;
    case 3:
        EXPECT_THROW(DecodeBooleanValue(c.body), ProtocolError);
        break;
    case 4:
        EXPECT_THROW(DecodeIntegerValue(c.body), ProtocolError);
        break;
    }
}

Bytes ValidHello()
{
    HelloMessage h;
    h.fromManager = "{A}";
    h.nonce.assign(32, 1);
    return EncodeHello(h);
}

Bytes Cut(Bytes b, std::size_t n)
{
    b.resize(b.size() - n);
    return b;
}

Bytes Append(Bytes b, std::uint8_t x)
{
    b.push_back(x);
    return b;
}

Bytes WithByte(Bytes b, std::size_t at, std::uint8_t x)
{
    b[at] = x;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageDecoderTable,
    ::testing::Values(BadBody{"helloEmpty", {}, 0}, BadBody{"helloTruncated", Cut(ValidHello(), 1), 0},
                      BadBody{"helloTrailing", Append(ValidHello(), 0), 0},
                      BadBody{"helloBadMagic", WithByte(ValidHello(), 0, 'X'), 0},
                      BadBody{"helloBadPurpose", WithByte(ValidHello(), 5, 9), 0},
                      BadBody{"listCountTooBig", Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
                      BadBody{"listStringPastEnd", Bytes{0, 1, 0, 50, 'a'}, 1},
                      BadBody{"beginUnknownKind", WithByte(EncodeResourceBegin({1, ValueKind::String, "", 0}), 4, 9),
                              2},
                      BadBody{"beginIntegerWrongSize", EncodeResourceBegin({1, ValueKind::Integer, "", 4}), 2},
                      BadBody{"beginBooleanWrongSize", EncodeResourceBegin({1, ValueKind::Boolean, "", 2}), 2},
                      BadBody{"booleanTwo", Bytes{2}, 3}, BadBody{"booleanEmpty", {}, 3},
                      BadBody{"integerShort", Bytes(7, 0), 4}, BadBody{"integerLong", Bytes(9, 0), 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

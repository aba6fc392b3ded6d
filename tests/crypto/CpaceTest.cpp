// CPace building blocks against the draft's reference vectors (ristretto255,
// SHA-512) and its invalid-point cases.
#include <gtest/gtest.h>

#include <numeric>

#include "TestSupport.h"
#include "tether/internal/crypto/Cpace.h"

namespace zorvinka::tether::crypto {
namespace {

using test::FromHex;
using test::Text;
using test::ToHex;

// Section and name are the labels under which the vector file holds a value, so they have to match
// it to the letter, including the Python-like expressions used as names.
Bytes Vector(const std::string& section, const std::string& name)
{
    return test::VectorFile::Instance().Get(section, name);
}

Bytes Coffee(const std::string& name) { return Vector("G_Coffee25519", name); }

// The bytes 0, 1, 2 and so on up to n - 1, the same as Python's bytes(range(n)) in the vector
// names.
Bytes Range(size_t n)
{
    Bytes out(n);
    std::iota(out.begin(), out.end(), 0);
    return out;
}

// The name does two jobs: it labels the case and is the key that looks up the expected bytes.
struct PrependLenCase {
    const char* name;
    Bytes input;
};

class PrependLenVectors : public ::testing::TestWithParam<PrependLenCase> {};

TEST_P(PrependLenVectors, MatchesDraft)
{
    EXPECT_EQ(ToHex(PrependLen(GetParam().input)), ToHex(Vector("strings", GetParam().name)));
}

// Lengths 127 and 128 sit on either side of the one-byte limit of LEB128: 127 is 7f, while 128
// becomes 80 01. Test names come from the index because the vector names hold quotes and brackets,
// which GoogleTest does not accept.
INSTANTIATE_TEST_SUITE_P(Draft, PrependLenVectors,
                         ::testing::Values(PrependLenCase{"prepend_len(b'')", {}},
                                           PrependLenCase{"prepend_len(b'1234')", Text("1234")},
                                           PrependLenCase{"prepend_len(bytes(range(127)))", Range(127)},
                                           PrependLenCase{"prepend_len(bytes(range(128)))", Range(128)}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(CpaceEncoding, PrependLenUsesMultiByteLeb128)
{
    // 300 = 0b1_0010_1100 -> 0xAC 0x02; 16384 needs three bytes.
    Bytes encoded = PrependLen(Bytes(300, 7));
    ASSERT_EQ(encoded.size(), 302u);
    EXPECT_EQ(encoded[0], 0xAC);
    EXPECT_EQ(encoded[1], 0x02);
    encoded = PrependLen(Bytes(16384, 7));
    // 16384 is 2 to the power of 14, the first length that two groups of seven bits cannot hold.
    // It encodes as 80 80 01, so the total is 3 + 16384.
    ASSERT_EQ(encoded.size(), 16387u);
    EXPECT_EQ(ToHex(Bytes(encoded.begin(), encoded.begin() + 3)), "808001");
}

TEST(CpaceEncoding, StringHelpersMatchDraft)
{
    // The empty string in the middle still has to leave a zero length byte, or the parts could not
    // be told apart.
    EXPECT_EQ(ToHex(LvCat({Text("1234"), Text("5"), Text(""), Text("678")})),
              ToHex(Vector("strings", "lv_cat(b'1234',b'5',b'',b'678')")));
    EXPECT_EQ(ToHex(OrderedCat(Text("ABCD"), Text("BCD"))), ToHex(Vector("strings", "o_cat(b'ABCD',b'BCD')")));
    EXPECT_EQ(ToHex(OrderedCat(Text("BCD"), Text("ABCDE"))), ToHex(Vector("strings", "o_cat(b'BCD',b'ABCDE')")));
    EXPECT_EQ(ToHex(TranscriptIr(Text("123"), Text("PartyA"), Text("234"), Text("PartyB"))),
              ToHex(Vector("strings", "transcript_ir(b'123',b'PartyA',b'234',b'PartyB')")));
    // The initiator's share is the larger one here. The initiator-responder form keeps the order
    // given, while the ordered form below sorts, so this pair separates the two.
    EXPECT_EQ(ToHex(TranscriptIr(Text("3456"), Text("PartyA"), Text("2345"), Text("PartyB"))),
              ToHex(Vector("strings", "transcript_ir(b'3456',b'PartyA',b'2345',b'PartyB')")));
    EXPECT_EQ(ToHex(TranscriptOc(Text("123"), Text("PartyA"), Text("234"), Text("PartyB"))),
              ToHex(Vector("strings", "transcript_oc(b'123',b'PartyA',b'234',b'PartyB')")));
    EXPECT_EQ(ToHex(TranscriptOc(Text("3456"), Text("PartyA"), Text("2345"), Text("PartyB"))),
              ToHex(Vector("strings", "transcript_oc(b'3456',b'PartyA',b'2345',b'PartyB')")));
}

// The output starts with 6f63, the letters "oc", and then has the larger string first. Swapping
// the arguments must not change it, as neither side in that mode knows who is first.
TEST(CpaceEncoding, OrderedCatTreatsPrefixAsSmaller)
{
    // The draft's ordering examples: "\0\0" > "\0", "\1" > "\0\0".
    EXPECT_EQ(ToHex(OrderedCat(Bytes{0}, Bytes{0, 0})), "6f63000000");
    EXPECT_EQ(ToHex(OrderedCat(Bytes{0, 0}, Bytes{1})), "6f63010000");
    EXPECT_EQ(ToHex(OrderedCat(Bytes{0, 1}, Bytes{1})), "6f63010001");
}

TEST(CpaceRistretto255Vectors, GeneratorString)
{
    const std::string s = "ristretto255_generator";
    // Ties the constant in the code to the draft's own value, since the other calls rely on it
    // without naming it.
    EXPECT_EQ(ToHex(Vector(s, "DSI")), ToHex(Text(kCpaceDsi)));
    EXPECT_EQ(ToHex(GeneratorString(Vector(s, "DSI"), Vector(s, "PRS"), Vector(s, "CI"), Vector(s, "sid"))),
              ToHex(Vector(s, "generator_string(G.DSI,PRS,CI,sid,H.s_in_bytes)")));
    EXPECT_EQ(ToHex(CalculateGenerator(Vector(s, "PRS"), Vector(s, "CI"), Vector(s, "sid"))),
              ToHex(Vector(s, "encoded generator g")));
}

TEST(CpaceRistretto255Vectors, GeneratorStringPadsOnlyTheFirstBlock)
{
    // A PRS that fills the first block leaves no room for padding.
    const Bytes longPrs(200, 'x');
    const Bytes str = GeneratorString(Text(kCpaceDsi), longPrs, {}, {});
    // Each part has its length in front: 1 + 17 for the DSI and 2 + 200 for the PRS, as 200 needs
    // two LEB128 bytes. The empty padding, CI and sid leave one zero byte each, which makes 223.
    EXPECT_EQ(str.size(), (1 + 17) + (2 + 200) + 1 + 1 + 1);
}

TEST(CpaceRistretto255Vectors, FullRun)
{
    const Bytes g = CalculateGenerator(Coffee("PRS"), Coffee("CI"), Coffee("sid"));
    EXPECT_EQ(ToHex(g), ToHex(Coffee("g")));

    const Bytes Ya = ScalarMult(Coffee("ya"), g);
    const Bytes Yb = ScalarMult(Coffee("yb"), g);
    EXPECT_EQ(ToHex(Ya), ToHex(Coffee("Ya")));
    EXPECT_EQ(ToHex(Yb), ToHex(Coffee("Yb")));

    // Each side multiplies the other's public point by its own secret scalar, and both must land
    // on the same K. The checked variant is used because the point comes from the peer.
    const std::optional<Bytes> Ka = ScalarMultVfy(Coffee("ya"), Coffee("Yb"));
    const std::optional<Bytes> Kb = ScalarMultVfy(Coffee("yb"), Coffee("Ya"));
    ASSERT_TRUE(Ka && Kb);
    EXPECT_EQ(ToHex(*Ka), ToHex(Coffee("K")));
    EXPECT_EQ(ToHex(*Kb), ToHex(Coffee("K")));

    EXPECT_EQ(ToHex(IskIr(Coffee("sid"), Coffee("K"), Coffee("Ya"), Coffee("ADa"), Coffee("Yb"), Coffee("ADb"))),
              ToHex(Coffee("ISK_IR")));
    EXPECT_EQ(ToHex(SidOutputIr(Coffee("Ya"), Coffee("ADa"), Coffee("Yb"), Coffee("ADb"))),
              ToHex(Coffee("sid_output_ir")));
}

TEST(CpaceRistretto255Vectors, ValidPointCase)
{
    const std::string s = "G_Coffee25519_points";
    // The invalid-point tests use this same scalar, so its success here shows that their failures
    // are due to the points.
    const Bytes scalar = Vector(s, "Valid/s");
    const Bytes point = Vector(s, "Valid/X");
    EXPECT_EQ(ToHex(ScalarMult(scalar, point)), ToHex(Vector(s, "Valid/G.scalar_mult(s,decode(X))")));
    const std::optional<Bytes> checked = ScalarMultVfy(scalar, point);
    ASSERT_TRUE(checked);
    EXPECT_EQ(ToHex(*checked), ToHex(Vector(s, "Valid/G.scalar_mult_vfy(s,X)")));
}

class CpaceInvalidPoints : public ::testing::TestWithParam<std::string> {};

// Two unrelated scalars meet each bad point, so the refusal cannot hang on one lucky scalar.
TEST_P(CpaceInvalidPoints, ScalarMultVfyAborts)
{
    const std::string s = "G_Coffee25519_points";
    EXPECT_FALSE(ScalarMultVfy(Vector(s, "Valid/s"), Vector(s, GetParam())));
    EXPECT_FALSE(ScalarMultVfy(Coffee("ya"), Vector(s, GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Draft, CpaceInvalidPoints, ::testing::Values("Invalid Y1", "Invalid Y2"),
                         [](const auto& info) { return "Y" + std::to_string(info.index + 1); });

TEST(CpaceScalarMultVfy, RejectsWrongSizesAndNonCanonicalEncodings)
{
    const Bytes s = Coffee("ya");
    // Sizes one below and one above 32 for the point, then a short scalar with a valid point, so
    // that each call has a single fault.
    EXPECT_FALSE(ScalarMultVfy(s, Bytes(31, 1)));
    EXPECT_FALSE(ScalarMultVfy(s, Bytes(33, 1)));
    EXPECT_FALSE(ScalarMultVfy(Bytes(31, 1), Coffee("Yb")));
    // p = 2^255 - 19 encodes zero non-canonically; ristretto255 must refuse it.
    Bytes p = FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_FALSE(ScalarMultVfy(s, p));
    // Negative field elements (odd low bit) are not valid encodings either.
    Bytes odd = Coffee("Yb");
    // Encodings are little-endian, so byte 0 holds the low bit. A valid encoding is even, and
    // flipping that bit makes it odd with nothing else changed.
    odd[0] ^= 1;
    EXPECT_FALSE(ScalarMultVfy(s, odd));
}

TEST(CpaceSampleScalar, IsFreshAndInRange)
{
    // Two draws are compared to catch a fixed scalar. The scalar is little-endian, so byte 31 is
    // the highest; the group order is just above 2^252, which puts 0x10 there, and no reduced
    // scalar can exceed that.
    const Bytes a = SampleScalar();
    const Bytes b = SampleScalar();
    ASSERT_EQ(a.size(), kCpaceScalarSize);
    EXPECT_NE(a, b);
    // Below the group order 2^252 + ...: the top nibble of the top byte is clear.
    EXPECT_LE(a[31], 0x10);
    EXPECT_FALSE(ScalarMult(a, Coffee("g")).empty());
}

}  // namespace
}  // namespace zorvinka::tether::crypto

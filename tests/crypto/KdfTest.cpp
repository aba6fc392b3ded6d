// HMAC-SHA-512 and HKDF-SHA-512 against published vectors (RFC 4231, and the
// RFC 5869 inputs with SHA-512), plus the announcement MAC built on them.
#include <gtest/gtest.h>

#include <numeric>

#include "TestSupport.h"
#include "tether/internal/crypto/AnnouncementMac.h"
#include "tether/internal/crypto/Kdf.h"

namespace zorvinka::tether::crypto {
namespace {

using test::FromHex;
using test::Text;
using test::ToHex;

// Counts up from first, so Sequence(0xf0, 10) is f0 to f9. The longest info input, 80 bytes from
// 0xb0, ends exactly at ff and does not wrap.
Bytes Sequence(uint8_t first, size_t n)
{
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// SHA-512 works on blocks of 128 bytes. The 20-byte key is padded up to that, and the 131-byte key
// is over it, so the two cases take both paths of HMAC.
TEST(HmacSha512, Rfc4231)
{
    EXPECT_EQ(ToHex(HmacSha512(Bytes(20, 0x0b), Text("Hi There"))),
              "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
              "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
    // Key longer than the block: hashed first.
    EXPECT_EQ(ToHex(HmacSha512(Bytes(131, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
              "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
}

// Inputs are raw bytes while the expected values are lower-case hex, because the test compares
// ToHex output. Salt and info may be empty, which HKDF allows.
struct HkdfCase {
    const char* name;
    Bytes salt, ikm, info;
    size_t length;
    std::string prk;  // empty: not checked
    std::string okm;
};

class HkdfSha512 : public ::testing::TestWithParam<HkdfCase> {};

TEST_P(HkdfSha512, MatchesReference)
{
    const HkdfCase& c = GetParam();
    // Extract and expand are checked apart where a PRK is given, so a failure tells which half is
    // wrong. Expand works on the computed PRK, so without one an extract error still shows up in
    // the output.
    const Bytes prk = HkdfExtract(c.salt, c.ikm);
    if (!c.prk.empty()) {
        EXPECT_EQ(ToHex(prk), c.prk);
    }
    EXPECT_EQ(ToHex(HkdfExpand(prk, c.info, c.length)), c.okm);
}

// Output comes in blocks of 64 bytes. The 42-byte cases cut the first block short; 130 bytes take
// two full blocks and 2 bytes of a third, which tests the chaining from block to block. An empty
// salt acts as a key of zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Rfc5869Inputs, HkdfSha512,
    ::testing::Values(HkdfCase{"Basic", Sequence(0, 13), Bytes(22, 0x0b), Sequence(0xf0, 10), 42,
                               "665799823737ded04a88e47e54a5890bb2c3d247c7a4254a8e61350723590a26"
                               "c36238127d8661b88cf80ef802d57e2f7cebcf1e00e083848be19929c61b4237",
                               "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb"},
                      HkdfCase{"LongInputsThreeBlocks", Sequence(0x60, 80), Sequence(0, 80), Sequence(0xb0, 80), 130,
                               "",
                               "ce6c97192805b346e6161e821ed165673b84f400a2b514b2fe23d84cd189ddf1"
                               "b695b48cbd1c8388441137b3ce28f16aa64ba33ba466b24df6cfcb021ecff235"
                               "f6a2056ce3af1de44d572097a8505d9e7a9354e5796284151c2dd39c39b3cd3d"
                               "8e50fcc383ebdec37476e03b721ef5efef873c281f018b8ca42e1245b2271f87"
                               "1ba6"},
                      HkdfCase{"EmptySaltAndInfo",
                               {},
                               Bytes(22, 0x0b),
                               {},
                               42,
                               "fd200c4987ac491313bd4a2a13287121247239e11c9ef82802044b66ef357e5b"
                               "194498d0682611382348572a7b1611de54764094286320578a863f36562b0df6",
                               "f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343bac"}),
    [](const auto& info) { return std::string(info.param.name); });

// HKDF numbers its blocks with a single byte, so 255 * 64 = 16320 bytes is the most it can give.
// One byte more would need block 256 and throws instead of returning repeated output.
TEST(HkdfSha512Limits, RefusesMoreThan255Blocks)
{
    const Bytes prk(64, 1);
    EXPECT_EQ(HkdfExpand(prk, {}, 255 * 64).size(), 255u * 64);
    EXPECT_THROW(HkdfExpand(prk, {}, 255 * 64 + 1), std::invalid_argument);
}

TEST(AnnouncementMac, AcceptsOnlyTheSameKeyAndMessage)
{
    const Bytes key(32, 0x42);
    const Bytes message = Text("shutdown manager 1234");
    const Bytes tag = AnnouncementTag(key, message);
    ASSERT_EQ(tag.size(), kAnnouncementTagSize);
    EXPECT_TRUE(VerifyAnnouncementTag(key, message, tag));

    // Key, message and tag are each changed by one bit while the other two stay right, so each
    // refusal has one cause.
    Bytes otherKey = key;
    otherKey[0] ^= 1;
    EXPECT_FALSE(VerifyAnnouncementTag(otherKey, message, tag));
    Bytes otherMessage = message;
    otherMessage.back() ^= 1;
    EXPECT_FALSE(VerifyAnnouncementTag(key, otherMessage, tag));
    Bytes badTag = tag;
    // Flips the top bit of a byte late in the tag, which a comparison that stops early would miss.
    badTag[31] ^= 0x80;
    EXPECT_FALSE(VerifyAnnouncementTag(key, message, badTag));
    // A tag that is a correct prefix must not pass, and neither must an empty one, for which a
    // comparison over the given length would find no difference. Both return false and do not
    // throw.
    EXPECT_FALSE(VerifyAnnouncementTag(key, message, Bytes(tag.begin(), tag.end() - 1)));
    EXPECT_FALSE(VerifyAnnouncementTag(key, message, {}));
}

}  // namespace
}  // namespace zorvinka::tether::crypto

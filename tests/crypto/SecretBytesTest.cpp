// The pairing keys' holder: its bytes are zeroed before they are let go, and
// moving one leaves no second live copy behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "tether/internal/crypto/SecretBytes.h"

namespace zorvinka::tether::crypto {
namespace {

const Bytes kKey = test::FromHex("8296ba25e9dc3f5facce50590610a69f7eec091db04f83c8eb05201b2ae31d68");

bool AllZero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

TEST(SecretBytes, WipingZeroesTheBytesItHeld)
{
    SecretBytes secret(kKey);
    // Wipe keeps the buffer, so the bytes it held can still be looked at.
    const uint8_t* held = secret.View().data();
    secret.Wipe();
    EXPECT_TRUE(secret.Empty());
    EXPECT_TRUE(AllZero(held, kKey.size()));

    // Copying a shorter value over a longer one zeroes the longer one first
    // (the buffer is kept).
    const SecretBytes longer(kKey), shorter(Bytes(8, 0xAA));
    secret = longer;
    ASSERT_EQ(secret.View().data(), held);
    secret = shorter;
    ASSERT_EQ(secret.View().data(), held);
    EXPECT_TRUE(AllZero(held + 8, kKey.size() - 8));
}

TEST(SecretBytes, MovesLeaveNothingBehindAndCopiesAreEqualSecrets)
{
    SecretBytes original(kKey);
    SecretBytes copy = original;
    EXPECT_TRUE(copy.SameAs(original));
    EXPECT_NE(copy.View().data(), original.View().data());

    SecretBytes moved(std::move(original));
    EXPECT_TRUE(original.Empty());
    EXPECT_TRUE(moved.SameAs(copy));

    SecretBytes target(Bytes(32, 0x11));
    target = std::move(moved);
    EXPECT_TRUE(moved.Empty());
    EXPECT_TRUE(target.SameAs(copy));
    EXPECT_EQ(Bytes(target.View().begin(), target.View().end()), kKey);

    EXPECT_FALSE(target.SameAs(SecretBytes(Bytes(32, 0x11))));
    EXPECT_FALSE(target.SameAs(SecretBytes(std::span(kKey).first(31))));
    EXPECT_TRUE(SecretBytes().SameAs(SecretBytes()));
}

}  // namespace
}  // namespace zorvinka::tether::crypto

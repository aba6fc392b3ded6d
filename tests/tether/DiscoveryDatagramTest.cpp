// Discovery datagrams: round trips, malformed input, and the shutdown tags.
#include <gtest/gtest.h>

#include "tether/internal/DiscoveryDatagram.h"

using namespace zorvinka::tether;

namespace {

TEST(DiscoveryDatagramTest, RoundTrips)
{
    DiscoveryQuery q{"{Q}", 77, 5000};
    auto pq = ParseDatagram(EncodeDatagram(q));
    ASSERT_TRUE(pq && std::holds_alternative<DiscoveryQuery>(*pq));
    EXPECT_EQ(std::get<DiscoveryQuery>(*pq).searchId, 77u);
    EXPECT_EQ(std::get<DiscoveryQuery>(*pq).replyPort, 5000);

    DiscoveryAnnounce a{"{A}", "RuvuRarodarerIredide", "host", 4321, 77};
    auto pa = ParseDatagram(EncodeDatagram(a));
    ASSERT_TRUE(pa && std::holds_alternative<DiscoveryAnnounce>(*pa));
    EXPECT_EQ(std::get<DiscoveryAnnounce>(*pa).text, "RuvuRarodarerIredide");
    EXPECT_EQ(std::get<DiscoveryAnnounce>(*pa).tcpPort, 4321);
}

struct BadDatagram {
    const char* name;
    Bytes bytes;
};

// Rows print as their names in test listings.
void PrintTo(const BadDatagram& c, std::ostream* os) { *os << c.name; }

class DatagramTable : public ::testing::TestWithParam<BadDatagram> {};

TEST_P(DatagramTable, IsIgnored) { EXPECT_FALSE(ParseDatagram(GetParam().bytes).has_value()); }

Bytes Query() { return EncodeDatagram(DiscoveryQuery{"{Q}", 1, 5000}); }

Bytes Cut(Bytes b, std::size_t n)
{
    b.resize(b.size() - n);
    return b;
}

Bytes Set(Bytes b, std::size_t at, std::uint8_t v)
{
    b[at] = v;
    return b;
}

Bytes Shutdown(std::uint16_t claimedTags)
{
    ShutdownNotice s;
    s.managerId = "{S}";
    auto b = EncodeDatagram(s);
    b[b.size() - 2] = static_cast<std::uint8_t>(claimedTags >> 8);
    b[b.size() - 1] = static_cast<std::uint8_t>(claimedTags);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramTable,
    ::testing::Values(BadDatagram{"empty", {}}, BadDatagram{"magicOnly", Bytes{'Z', 'T', 'D', 'P'}},
                      BadDatagram{"wrongMagic", Set(Query(), 0, 'X')}, BadDatagram{"laterVersion", Set(Query(), 4, 2)},
                      BadDatagram{"unknownType", Set(Query(), 5, 9)}, BadDatagram{"truncated", Cut(Query(), 1)},
                      BadDatagram{"trailingByte",
                                  [] {
                                      auto b = Query();
                                      b.push_back(0);
                                      return b;
                                  }()},
                      BadDatagram{"zeroReplyPort", EncodeDatagram(DiscoveryQuery{"{Q}", 1, 0})},
                      BadDatagram{"emptyManagerId", EncodeDatagram(DiscoveryQuery{"", 1, 1})},
                      BadDatagram{"announceWithoutPort", EncodeDatagram(DiscoveryAnnounce{"{A}", "t", "n", 0, 1})},
                      BadDatagram{"tagsPastTheEnd", Shutdown(3)}, BadDatagram{"tooManyTags", Shutdown(65)},
                      BadDatagram{"oversized", Bytes(kMaxDatagram + 1, 'Z')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShutdownTagTest, OnlyTheRightKeyAndReceiverVerify)
{
    Bytes key(32, 1), otherKey(32, 2);
    ShutdownNotice n;
    n.managerId = "{S}";
    n.nonce.fill(3);
    n.tags.push_back({"{R}", ShutdownTagFor(key, "{S}", "{R}", n.nonce)});
    auto parsed = ParseDatagram(EncodeDatagram(n));
    ASSERT_TRUE(parsed);
    const auto& back = std::get<ShutdownNotice>(*parsed);
    EXPECT_TRUE(VerifyShutdownTag(back, "{R}", key));
    EXPECT_FALSE(VerifyShutdownTag(back, "{R}", otherKey));
    EXPECT_FALSE(VerifyShutdownTag(back, "{X}", key));  // the tag is bound to its receiver

    auto replayedAsOther = back;
    replayedAsOther.managerId = "{T}";
    EXPECT_FALSE(VerifyShutdownTag(replayedAsOther, "{R}", key));
    auto otherNonce = back;
    otherNonce.nonce[0] ^= 1;
    EXPECT_FALSE(VerifyShutdownTag(otherNonce, "{R}", key));
}

}  // namespace

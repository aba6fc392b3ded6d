// Record rules at the boundaries that real files cannot reach cheaply: Zip64
// by size, by offset and by entry count; DOS time; attributes; name bytes.
#include "zip/EntryCompressor.h"
#include "zip/ZipRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::uint32_t Read32(const std::string& S, std::size_t At)
{
    std::uint32_t V;
    std::memcpy(&V, S.data() + At, 4);
    return V;
}
std::uint16_t Read16(const std::string& S, std::size_t At)
{
    std::uint16_t V;
    std::memcpy(&V, S.data() + At, 2);
    return V;
}

struct Zip64Row {
    const char* Name;
    std::uint64_t Uncompressed, Compressed, Offset;
    bool LocalExtra;             // both sizes in the local header
    std::uint16_t CentralExtra;  // bytes of Zip64 values in the central header
};

std::ostream& operator<<(std::ostream& O, const Zip64Row& R) { return O << R.Name; }

class Zip64Test : public ::testing::TestWithParam<Zip64Row> {};

TEST_P(Zip64Test, HeadersCarryExactlyTheOverflowingValues)
{
    const auto& R = GetParam();
    EntryRecord E;
    E.name = "n";
    E.uncompressedSize = R.Uncompressed;
    E.compressedSize = R.Compressed;
    E.headerOffset = R.Offset;
    E.localZip64 = LocalHeaderNeedsZip64(R.Uncompressed, R.Compressed);
    EXPECT_EQ(E.localZip64, R.LocalExtra);
    const bool Any = R.LocalExtra || R.CentralExtra;
    const std::uint16_t Needed = Any ? 45 : 20;

    const std::string L = LocalHeader(E);
    EXPECT_EQ(Read16(L, 4), Needed);
    EXPECT_EQ(Read16(L, 28), R.LocalExtra ? 20 : 0);
    EXPECT_EQ(L.size(), 30u + 1 + (R.LocalExtra ? 20 : 0));
    if (R.LocalExtra) {
        EXPECT_EQ(Read32(L, 18), 0xFFFFFFFFu);
        EXPECT_EQ(Read32(L, 22), 0xFFFFFFFFu);
    }

    const std::string C = CentralHeader(E);
    EXPECT_EQ(Read16(C, 4), 20) << "made by";
    EXPECT_EQ(Read16(C, 6), Needed);
    EXPECT_EQ(Read16(C, 30), R.CentralExtra ? R.CentralExtra + 4 : 0);
    EXPECT_EQ(Read32(C, 42), R.Offset >= kZip32Limit ? 0xFFFFFFFFu : R.Offset);
    if (R.CentralExtra) {
        // The last value in the extra is the last overflowing field.
        std::uint64_t Last;
        std::memcpy(&Last, C.data() + C.size() - 8, 8);
        const std::uint64_t Want = R.Offset >= kZip32Limit       ? R.Offset
                                   : R.Compressed >= kZip32Limit ? R.Compressed
                                                                 : R.Uncompressed;
        EXPECT_EQ(Last, Want);
    }
}

constexpr std::uint64_t L = kZip32Limit;

INSTANTIATE_TEST_SUITE_P(Rows, Zip64Test,
                         ::testing::Values(Zip64Row{"small", 10, 12, 0, false, 0},
                                           Zip64Row{"just_below", L - 1, L - 1, L - 1, false, 0},
                                           Zip64Row{"size_at_limit", L, 1000, 0, true, 8},
                                           Zip64Row{"compressed_grew_over", L - 2, L + 100, 0, true, 8},
                                           Zip64Row{"both_sizes", L + 1, L + 9, 5, true, 16},
                                           Zip64Row{"offset_only", 10, 12, L, false, 8},
                                           Zip64Row{"everything", L * 2, L * 2 + 1, L + 7, true, 24}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(EndRecords, Zip64RecordsFromEntryCountOrDirectoryOffset)
{
    struct Row {
        std::uint64_t Count, Offset;
        bool Zip64;
    };
    for (const Row R : {Row{0, 0, false}, Row{65534, 100, false}, Row{65535, 100, true}, Row{70000, 100, true},
                        Row{3, L - 1, false}, Row{3, L, true}}) {
        const std::string S = EndRecords(R.Count, R.Offset, 46 * R.Count);
        ASSERT_EQ(S.size(), R.Zip64 ? 22u + 56 + 20 : 22u) << R.Count << " " << R.Offset;
        const std::string End = S.substr(S.size() - 22);
        EXPECT_EQ(Read32(End, 0), 0x06054b50u);
        EXPECT_EQ(Read16(End, 10), R.Count >= 65535 ? 0xFFFF : R.Count);
        EXPECT_EQ(Read32(End, 16), R.Offset >= L ? 0xFFFFFFFFu : R.Offset);
        if (R.Zip64) {
            EXPECT_EQ(Read32(S, 0), 0x06064b50u);
            EXPECT_EQ(Read32(S, 56), 0x07064b50u);
            std::uint64_t Z64At;
            std::memcpy(&Z64At, S.data() + 64, 8);
            EXPECT_EQ(Z64At, R.Offset + 46 * R.Count) << "locator points at the Zip64 end record";
        }
    }
}

TEST(CountingPass, OnlyWhereTheBoundCanReachTheLimit)
{
    EXPECT_FALSE(EntryCompressor::NeedsCountingPass(0));
    EXPECT_FALSE(EntryCompressor::NeedsCountingPass(4000000000u));
    EXPECT_TRUE(EntryCompressor::NeedsCountingPass(L - 1));
    EXPECT_FALSE(EntryCompressor::NeedsCountingPass(L)) << "the size alone decides";
}

class LocalTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* Old = std::getenv("TZ");
        FOld = Old ? Old : "";
        FHad = Old != nullptr;
        // Central European time with summer time, without tzdata.
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override
    {
        FHad ? ::setenv("TZ", FOld.c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }
    std::string FOld;
    bool FHad = false;
};

TEST_F(LocalTime, DosDateTimeRows)
{
    struct Row {
        std::time_t Utc;
        std::uint16_t Date, Time;
    };
    const Row Rows[] = {
        {1612440367, (41 << 9) | (2 << 5) | 4, (13 << 11) | (6 << 5) | 3},  // 2021-02-04 12:06:07 UTC = 13:06:07 CET
        {1688205601, (43 << 9) | (7 << 5) | 1, (12 << 11) | (0 << 5) | 0},  // 2023-07-01 10:00:01 UTC = 12:00:01 CEST
        {315529200, (0 << 9) | (1 << 5) | 1, 0},                            // 1980-01-01 00:00:00 local
        {315529199, 0, 0},                                                  // a second earlier: 1979
        {0, 0, 0},
        {-100000000, 0, 0},
        {4354819200, 0, 0},  // 2108
    };
    for (const Row& R : Rows) {
        std::uint16_t D = 1, T = 1;
        DosDateTime(R.Utc, D, T);
        EXPECT_EQ(D, R.Date) << R.Utc;
        EXPECT_EQ(T, R.Time) << R.Utc;
    }
}

TEST(DosAttributes, Rows)
{
    EXPECT_EQ(DosAttributes(S_IFREG | 0644, "a.txt"), 0x20u);
    EXPECT_EQ(DosAttributes(S_IFREG | 0444, "a.txt"), 0x21u);
    EXPECT_EQ(DosAttributes(S_IFREG | 0200, "a.txt"), 0x20u);
    EXPECT_EQ(DosAttributes(S_IFREG | 0644, "dir/.hidden"), 0x22u);
    EXPECT_EQ(DosAttributes(S_IFREG | 0400, ".x"), 0x23u);
    EXPECT_EQ(DosAttributes(S_IFREG | 0644, ".dir/visible"), 0x20u);
}

TEST(ToValidUtf8, Rows)
{
    struct Row {
        std::string In, Out;
    };
    const Row Rows[] = {
        {"plain/a.txt", "plain/a.txt"},
        {"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
        {"caf\xE9.txt", "caf\xC3\xA9.txt"},            // Latin-1 byte
        {"\xC3", "\xC3\x83"},                          // truncated sequence
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // overlong "/"
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // 4-byte
    };
    for (const Row& R : Rows) EXPECT_EQ(ToValidUtf8(R.In), R.Out) << R.In;
}

}  // namespace

// Record rules at the boundaries that real files cannot reach cheaply: Zip64
// by size, by offset and by entry count; DOS time; attributes; name bytes.
#include "zip/EntryCompressor.h"
#include "zip/ZipRecords.h"
#include "TestSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace zorvinka::zip;
using namespace zorvinka::ziptest;

namespace {

std::uint32_t Read32(const std::string& s, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
std::uint16_t Read16(const std::string& s, std::size_t at)
{
    std::uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

struct Zip64Row {
    const char* name;
    std::uint64_t uncompressed, compressed, offset;
    bool localExtra;             // both sizes in the local header
    std::uint16_t centralExtra;  // bytes of Zip64 values in the central header
};

std::ostream& operator<<(std::ostream& o, const Zip64Row& r) { return o << r.name; }

class Zip64Test : public ::testing::TestWithParam<Zip64Row> {};

TEST_P(Zip64Test, HeadersCarryExactlyTheOverflowingValues)
{
    const auto& r = GetParam();
    EntryRecord e;
    e.name = "n";
    e.uncompressedSize = r.uncompressed;
    e.compressedSize = r.compressed;
    e.headerOffset = r.offset;
    e.localZip64 = LocalHeaderNeedsZip64(r.uncompressed, r.compressed);
    EXPECT_EQ(e.localZip64, r.localExtra);
    const bool any = r.localExtra || r.centralExtra;
    const std::uint16_t needed = any ? 45 : 20;

    const std::string kLimit = LocalHeader(e);
    EXPECT_EQ(Read16(kLimit, 4), needed);
    EXPECT_EQ(Read16(kLimit, 28), r.localExtra ? 20 : 0);
    EXPECT_EQ(kLimit.size(), 30u + 1 + (r.localExtra ? 20 : 0));
    if (r.localExtra) {
        EXPECT_EQ(Read32(kLimit, 18), 0xFFFFFFFFu);
        EXPECT_EQ(Read32(kLimit, 22), 0xFFFFFFFFu);
    }

    const std::string c = CentralHeader(e);
    EXPECT_EQ(Read16(c, 4), 20) << "made by";
    EXPECT_EQ(Read16(c, 6), needed);
    EXPECT_EQ(Read16(c, 30), r.centralExtra ? r.centralExtra + 4 : 0);
    EXPECT_EQ(Read32(c, 42), r.offset >= kZip32Limit ? 0xFFFFFFFFu : r.offset);
    if (r.centralExtra) {
        // The last value in the extra is the last overflowing field.
        std::uint64_t last;
        std::memcpy(&last, c.data() + c.size() - 8, 8);
        const std::uint64_t want = r.offset >= kZip32Limit       ? r.offset
                                   : r.compressed >= kZip32Limit ? r.compressed
                                                                 : r.uncompressed;
        EXPECT_EQ(last, want);
    }
}

constexpr std::uint64_t kLimit = kZip32Limit;

INSTANTIATE_TEST_SUITE_P(Rows, Zip64Test,
                         ::testing::Values(Zip64Row{"small", 10, 12, 0, false, 0},
                                           Zip64Row{"just_below", kLimit - 1, kLimit - 1, kLimit - 1, false, 0},
                                           Zip64Row{"size_at_limit", kLimit, 1000, 0, true, 8},
                                           Zip64Row{"compressed_grew_over", kLimit - 2, kLimit + 100, 0, true, 8},
                                           Zip64Row{"both_sizes", kLimit + 1, kLimit + 9, 5, true, 16},
                                           Zip64Row{"offset_only", 10, 12, kLimit, false, 8},
                                           Zip64Row{"everything", kLimit * 2, kLimit * 2 + 1, kLimit + 7, true, 24}),
                         [](const auto& Info) { return std::string(Info.param.name); });

TEST(EndRecords, Zip64RecordsFromEntryCountOrDirectoryOffset)
{
    struct Row {
        std::uint64_t count, offset;
        bool zip64;
    };
    for (const Row r : {Row{0, 0, false}, Row{65534, 100, false}, Row{65535, 100, true}, Row{70000, 100, true},
                        Row{3, kLimit - 1, false}, Row{3, kLimit, true}}) {
        const std::string s = EndRecords(r.count, r.offset, 46 * r.count);
        ASSERT_EQ(s.size(), r.zip64 ? 22u + 56 + 20 : 22u) << r.count << " " << r.offset;
        const std::string end = s.substr(s.size() - 22);
        EXPECT_EQ(Read32(end, 0), 0x06054b50u);
        EXPECT_EQ(Read16(end, 10), r.count >= 65535 ? 0xFFFF : r.count);
        EXPECT_EQ(Read32(end, 16), r.offset >= kLimit ? 0xFFFFFFFFu : r.offset);
        if (r.zip64) {
            EXPECT_EQ(Read32(s, 0), 0x06064b50u);
            EXPECT_EQ(Read32(s, 56), 0x07064b50u);
            std::uint64_t z64At;
            std::memcpy(&z64At, s.data() + 64, 8);
            EXPECT_EQ(z64At, r.offset + 46 * r.count) << "locator points at the Zip64 end record";
        }
    }
}

TEST(CountingPass, OnlyWhereTheBoundCanReachTheLimit)
{
    EXPECT_FALSE(EntryCompressor::NeedsCountingPass(0));
    EXPECT_FALSE(EntryCompressor::NeedsCountingPass(4000000000u));
    EXPECT_TRUE(EntryCompressor::NeedsCountingPass(kLimit - 1));
    EXPECT_FALSE(EntryCompressor::NeedsCountingPass(kLimit)) << "the size alone decides";
}

class LocalTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Central European time with summer time.
        if (const std::string whyNot = UseCentralEuropeanTime(); !whyNot.empty()) GTEST_SKIP() << whyNot;
    }
    void TearDown() override { RestoreLocalTime(); }
};

TEST_F(LocalTime, DosDateTimeRows)
{
    struct Row {
        std::time_t utc;
        std::uint16_t date, time;
    };
    const Row rows[] = {
        {1612440367, (41 << 9) | (2 << 5) | 4, (13 << 11) | (6 << 5) | 3},  // 2021-02-04 12:06:07 UTC = 13:06:07 CET
        {1688205601, (43 << 9) | (7 << 5) | 1, (12 << 11) | (0 << 5) | 0},  // 2023-07-01 10:00:01 UTC = 12:00:01 CEST
        // EU summer-time dates, not US ones: winter time on 2021-03-20 and
        // 2021-11-05; the October change at 01:00 UTC.
        {1616241600, (41 << 9) | (3 << 5) | 20, 13 << 11},                // 2021-03-20 12:00 UTC = 13:00 CET
        {1636113600, (41 << 9) | (11 << 5) | 5, 13 << 11},                // 2021-11-05 12:00 UTC = 13:00 CET
        {1635640200, (41 << 9) | (10 << 5) | 31, (2 << 11) | (30 << 5)},  // 00:30 UTC = 02:30 CEST
        {1635643800, (41 << 9) | (10 << 5) | 31, (2 << 11) | (30 << 5)},  // 01:30 UTC = 02:30 CET
        {315529200, (0 << 9) | (1 << 5) | 1, 0},                          // 1980-01-01 00:00:00 local
        {315529199, 0, 0},                                                // a second earlier: 1979
        {0, 0, 0},
        {-100000000, 0, 0},
        {4354819200, 0, 0},  // 2108
    };
    for (const Row& r : rows) {
        std::uint16_t d = 1, t = 1;
        DosDateTime(r.utc, d, t);
        EXPECT_EQ(d, r.date) << r.utc;
        EXPECT_EQ(t, r.time) << r.utc;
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

// The system's own bits win over the name and the mode; only their low
// byte, and never the folder bit, reaches the archive.
TEST(ExternalAttributes, SystemBitsWhereTheSystemKeepsThem)
{
    EXPECT_EQ(ExternalAttributes(std::nullopt, S_IFREG | 0644, "dir/.hidden"), 0x22u);
    EXPECT_EQ(ExternalAttributes(0x26u, S_IFREG | 0644, "systemovy.dat"), 0x26u);
    EXPECT_EQ(ExternalAttributes(0x20u, S_IFREG | 0444, ".x"), 0x20u) << "the name and the mode do not count";
    EXPECT_EQ(ExternalAttributes(0x80u, S_IFREG | 0644, "a.txt"), 0x80u) << "FILE_ATTRIBUTE_NORMAL, as reported";
    EXPECT_EQ(ExternalAttributes(0x2000u | 0x400u | 0x10u | 0x21u, S_IFREG | 0644, "a.txt"), 0x21u);
}

TEST(ToValidUtf8, Rows)
{
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"plain/a.txt", "plain/a.txt"},
        {"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
        {"caf\xE9.txt", "caf\xC3\xA9.txt"},            // Latin-1 byte
        {"\xC3", "\xC3\x83"},                          // truncated sequence
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // overlong "/"
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // 4-byte
    };
    for (const Row& r : rows) EXPECT_EQ(ToValidUtf8(r.in), r.out) << r.in;
}

}  // namespace

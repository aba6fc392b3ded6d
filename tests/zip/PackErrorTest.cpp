// Failures while packing: the archive output failing (once, or for good), a
// listed file gone before its turn, and what a failure leaves behind. The
// output is a memory device that fails at a chosen offset.
#include "zip/EntryCompressor.h"
#include "common/FileSystemError.h"
#include "TempFolder.h"
#include "zip/ZipFile.h"
#include "common/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace zorvinka::zip;
using namespace zorvinka::ziptest;
using zorvinka::common::FileSystemError;

namespace {

class FailingOutput : public ArchiveOutput {
public:
    FailingOutput(std::uint64_t failAt, bool onlyOnce) : failAt_(failAt), onlyOnce_(onlyOnce) {}

    void WriteAt(std::uint64_t offset, const void* data, std::size_t size) override
    {
        if (armed_ && offset + size > failAt_) {
            armed_ = !onlyOnce_;
            throw FileSystemError::FromErrno("Cannot write archive", "memory.zip", ENOSPC);
        }
        if (bytes.size() < offset + size) bytes.resize(offset + size);
        std::memcpy(bytes.data() + offset, data, size);
    }
    void Truncate(std::uint64_t size) override { bytes.resize(size); }
    void Close() override { closed = true; }

    std::string bytes;
    bool closed = false;

private:
    std::uint64_t failAt_;
    bool onlyOnce_;
    bool armed_ = true;
};

std::uint32_t Read32(const std::string& s, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

class PackErrorTest : public TempFolderTest {
protected:
    // Three files: small text, 3 MiB that does not compress, small text.
    std::vector<ListedFile> MakeFiles()
    {
        std::vector<ListedFile> files;
        std::mt19937 random(7);
        for (const auto& [name, size] : {std::pair{"a.txt", 1000}, {"noise.bin", 3 << 20}, {"c.txt", 1000}}) {
            std::string data(size, '\0');
            for (char& c : data)
                c = std::string_view(name) == "noise.bin" ? static_cast<char>(random()) : 'a' + (random() % 3);
            std::ofstream(dir_ / name, std::ios::binary) << data;
            files.push_back({(dir_ / name).string(), name});
        }
        return files;
    }
};

TEST_F(PackErrorTest, TransientWriteFailureLeavesCompleteArchiveOfEarlierEntries)
{
    const auto files = MakeFiles();
    FailingOutput out(1 << 20, true);  // inside noise.bin's data
    try {
        PackEntries(files, out, TZipCompression::zcDeflate, nullptr, ZipOptions{2, {}});
        FAIL() << "no error";
    } catch (const FileSystemError& e) {
        EXPECT_STREQ(e.what(), "Cannot write archive \"memory.zip\": No space left on device");
    }
    ASSERT_TRUE(out.closed);
    // End record: one entry, central directory right after a.txt's entry.
    const std::string& b = out.bytes;
    ASSERT_GE(b.size(), 22u);
    const std::size_t end = b.size() - 22;
    EXPECT_EQ(Read32(b, end), 0x06054b50u);
    EXPECT_EQ(b[end + 10], 1);
    const std::uint32_t centralOffset = Read32(b, end + 16);
    const std::uint32_t compressed = Read32(b, 18);
    EXPECT_EQ(centralOffset, 30 + 5 + compressed) << "noise.bin was cut off";
    EXPECT_EQ(Read32(b, centralOffset), 0x02014b50u);
    EXPECT_EQ(centralOffset + 46 + 5 + 22, b.size());
}

TEST_F(PackErrorTest, PermanentWriteFailureReportsTheArchive)
{
    const auto files = MakeFiles();
    for (const std::uint64_t failAt : {0ull, 40ull, 2ull << 20}) {
        FailingOutput out(failAt, false);
        EXPECT_THROW(PackEntries(files, out, TZipCompression::zcDeflate, nullptr, ZipOptions{3, {}}), FileSystemError)
            << failAt;
    }
}

TEST_F(PackErrorTest, FileGoneBeforeItsTurnIsNamed)
{
    auto files = MakeFiles();
    fs::remove(files[2].fullPath);
    FailingOutput out(~0ull, false);
    try {
        PackEntries(files, out, TZipCompression::zcDeflate, nullptr, ZipOptions{1, {}});
        FAIL() << "no error";
    } catch (const FileSystemError& e) {
        EXPECT_STREQ(e.what(),
                     ("Cannot open file for reading \"" + files[2].fullPath + "\": No such file or directory").c_str());
    }
    EXPECT_EQ(out.bytes[out.bytes.size() - 22 + 10], 2) << "the two entries before it are kept";
}

TEST_F(PackErrorTest, ProgressReachesEachFileSizeInOrder)
{
    const auto files = MakeFiles();
    FailingOutput out(~0ull, false);
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    PackEntries(
        files, out, TZipCompression::zcDeflate,
        [&](const std::string& name, std::uint64_t position) { seen.emplace_back(name, position); }, ZipOptions{});
    ASSERT_FALSE(seen.empty());
    std::vector<std::pair<std::string, std::uint64_t>> last;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i].first == seen[i - 1].first) {
            EXPECT_GE(seen[i].second, seen[i - 1].second);
        }
        if (i + 1 == seen.size() || seen[i + 1].first != seen[i].first) last.push_back(seen[i]);
    }
    const std::vector<std::pair<std::string, std::uint64_t>> want{
        {"a.txt", 1000}, {"noise.bin", 3 << 20}, {"c.txt", 1000}};
    EXPECT_EQ(last, want);
}

// The whole archive's figures: totals first, then growing to exactly those
// totals, on one thread or several; an exception from the callback stops
// packing and still leaves a complete archive of the entries before it.
TEST_F(PackErrorTest, PackFiguresGrowToTheTotalsAndCanStopPacking)
{
    const auto files = MakeFiles();
    const std::uint64_t total = 1000 + (3 << 20) + 1000;
    for (unsigned threads : {1u, 3u}) {
        FailingOutput out(~0ull, false);
        std::vector<ZipPackFigures> seen;
        ZipOptions options{threads, [&](const ZipPackFigures& f) { seen.push_back(f); }};
        PackEntries(files, out, TZipCompression::zcDeflate, nullptr, options);
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen.front().filesDone, 0u);
        EXPECT_EQ(seen.front().bytesDone, 0u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].filesTotal, 3u);
            EXPECT_EQ(seen[i].bytesTotal, total);
            if (i > 0) {
                EXPECT_GE(seen[i].filesDone, seen[i - 1].filesDone);
                EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
            }
        }
        EXPECT_EQ(seen.back().filesDone, 3u);
        EXPECT_EQ(seen.back().bytesDone, total);
    }

    struct Stop {};
    FailingOutput out(~0ull, false);
    ZipOptions options{1, [](const ZipPackFigures& f) {
                           if (f.filesDone == 1) throw Stop{};
                       }};
    EXPECT_THROW(PackEntries(files, out, TZipCompression::zcDeflate, nullptr, options), Stop);
    EXPECT_TRUE(out.closed);
    EXPECT_EQ(Read32(out.bytes, out.bytes.size() - 22), 0x06054b50u) << "the archive is complete";
    EXPECT_EQ(out.bytes[out.bytes.size() - 22 + 10], 1) << "with the entry packed before the stop";
}

TEST_F(PackErrorTest, StoredEntriesKeepTheData)
{
    const auto files = MakeFiles();
    FailingOutput out(~0ull, false);
    PackEntries(files, out, TZipCompression::zcStored, nullptr, ZipOptions{});
    std::ifstream in(files[0].fullPath, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Read32(out.bytes, 8) & 0xFFFF, 0u) << "method 0";
    EXPECT_EQ(Read32(out.bytes, 18), data.size());
    EXPECT_EQ(out.bytes.substr(30 + 5, data.size()), data);
}

TEST_F(PackErrorTest, CountingPassGivesTheRealCompressedSize)
{
    const auto files = MakeFiles();
    for (const auto& f : files) {
        std::ifstream in(f.fullPath, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), {});
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(deflateBound(&s, data.size()), '\0');
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        s.avail_in = data.size();
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = out.size();
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        const auto want = s.total_out;
        deflateEnd(&s);

        EntryCompressor compressor;
        const int fd =
            zorvinka::common::OpenAt(zorvinka::common::kCurrentFolder, f.fullPath, zorvinka::common::kOpenRead);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(compressor.CountCompressedSize(fd, f.fullPath), want) << f.entryName;
        EXPECT_EQ(zorvinka::common::SeekFd(fd, 0, SEEK_CUR), 0) << "rewound for the real pass";
        zorvinka::common::CloseFd(fd);
    }
}

}  // namespace

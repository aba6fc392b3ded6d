// Failures while packing: the archive output failing (once, or for good), a
// listed file gone before its turn, and what a failure leaves behind. The
// output is a memory device that fails at a chosen offset.
#include "zip/EntryCompressor.h"
#include "zip/FileSystemError.h"
#include "TempFolder.h"
#include "zip/ZipFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

class FailingOutput : public ArchiveOutput {
public:
    FailingOutput(std::uint64_t FailAt, bool OnlyOnce) : FFailAt(FailAt), FOnlyOnce(OnlyOnce) {}

    void WriteAt(std::uint64_t Offset, const void* Data, std::size_t Size) override
    {
        if (FArmed && Offset + Size > FFailAt) {
            FArmed = !FOnlyOnce;
            throw FileSystemError::FromErrno("Cannot write archive", "memory.zip", ENOSPC);
        }
        if (Bytes.size() < Offset + Size) Bytes.resize(Offset + Size);
        std::memcpy(Bytes.data() + Offset, Data, Size);
    }
    void Truncate(std::uint64_t Size) override { Bytes.resize(Size); }
    void Close() override { Closed = true; }

    std::string Bytes;
    bool Closed = false;

private:
    std::uint64_t FFailAt;
    bool FOnlyOnce;
    bool FArmed = true;
};

std::uint32_t Read32(const std::string& S, std::size_t At)
{
    std::uint32_t V;
    std::memcpy(&V, S.data() + At, 4);
    return V;
}

class PackErrorTest : public TempFolderTest {
protected:
    // Three files: small text, 3 MiB that does not compress, small text.
    std::vector<ListedFile> MakeFiles()
    {
        std::vector<ListedFile> Files;
        std::mt19937 Random(7);
        for (const auto& [Name, Size] : {std::pair{"a.txt", 1000}, {"noise.bin", 3 << 20}, {"c.txt", 1000}}) {
            std::string Data(Size, '\0');
            for (char& C : Data)
                C = std::string_view(Name) == "noise.bin" ? static_cast<char>(Random()) : 'a' + (Random() % 3);
            std::ofstream(FDir / Name, std::ios::binary) << Data;
            Files.push_back({(FDir / Name).string(), Name});
        }
        return Files;
    }
};

TEST_F(PackErrorTest, TransientWriteFailureLeavesCompleteArchiveOfEarlierEntries)
{
    const auto Files = MakeFiles();
    FailingOutput Out(1 << 20, true);  // inside noise.bin's data
    try {
        PackEntries(Files, Out, TZipCompression::zcDeflate, nullptr, ZipOptions{2, {}});
        FAIL() << "no error";
    } catch (const FileSystemError& E) {
        EXPECT_STREQ(E.what(), "Cannot write archive \"memory.zip\": No space left on device");
    }
    ASSERT_TRUE(Out.Closed);
    // End record: one entry, central directory right after a.txt's entry.
    const std::string& B = Out.Bytes;
    ASSERT_GE(B.size(), 22u);
    const std::size_t End = B.size() - 22;
    EXPECT_EQ(Read32(B, End), 0x06054b50u);
    EXPECT_EQ(B[End + 10], 1);
    const std::uint32_t CentralOffset = Read32(B, End + 16);
    const std::uint32_t Compressed = Read32(B, 18);
    EXPECT_EQ(CentralOffset, 30 + 5 + Compressed) << "noise.bin was cut off";
    EXPECT_EQ(Read32(B, CentralOffset), 0x02014b50u);
    EXPECT_EQ(CentralOffset + 46 + 5 + 22, B.size());
}

TEST_F(PackErrorTest, PermanentWriteFailureReportsTheArchive)
{
    const auto Files = MakeFiles();
    for (const std::uint64_t FailAt : {0ull, 40ull, 2ull << 20}) {
        FailingOutput Out(FailAt, false);
        EXPECT_THROW(PackEntries(Files, Out, TZipCompression::zcDeflate, nullptr, ZipOptions{3, {}}), FileSystemError)
            << FailAt;
    }
}

TEST_F(PackErrorTest, FileGoneBeforeItsTurnIsNamed)
{
    auto Files = MakeFiles();
    fs::remove(Files[2].fullPath);
    FailingOutput Out(~0ull, false);
    try {
        PackEntries(Files, Out, TZipCompression::zcDeflate, nullptr, ZipOptions{1, {}});
        FAIL() << "no error";
    } catch (const FileSystemError& E) {
        EXPECT_STREQ(E.what(),
                     ("Cannot open file for reading \"" + Files[2].fullPath + "\": No such file or directory").c_str());
    }
    EXPECT_EQ(Out.Bytes[Out.Bytes.size() - 22 + 10], 2) << "the two entries before it are kept";
}

TEST_F(PackErrorTest, ProgressReachesEachFileSizeInOrder)
{
    const auto Files = MakeFiles();
    FailingOutput Out(~0ull, false);
    std::vector<std::pair<std::string, std::uint64_t>> Seen;
    PackEntries(
        Files, Out, TZipCompression::zcDeflate,
        [&](const std::string& Name, std::uint64_t Position) { Seen.emplace_back(Name, Position); }, ZipOptions{});
    ASSERT_FALSE(Seen.empty());
    std::vector<std::pair<std::string, std::uint64_t>> Last;
    for (std::size_t I = 0; I < Seen.size(); ++I) {
        if (I > 0 && Seen[I].first == Seen[I - 1].first) {
            EXPECT_GE(Seen[I].second, Seen[I - 1].second);
        }
        if (I + 1 == Seen.size() || Seen[I + 1].first != Seen[I].first) Last.push_back(Seen[I]);
    }
    const std::vector<std::pair<std::string, std::uint64_t>> Want{
        {"a.txt", 1000}, {"noise.bin", 3 << 20}, {"c.txt", 1000}};
    EXPECT_EQ(Last, Want);
}

// The whole archive's figures: totals first, then growing to exactly those
// totals, on one thread or several; an exception from the callback stops
// packing and still leaves a complete archive of the entries before it.
TEST_F(PackErrorTest, PackFiguresGrowToTheTotalsAndCanStopPacking)
{
    const auto Files = MakeFiles();
    const std::uint64_t Total = 1000 + (3 << 20) + 1000;
    for (unsigned Threads : {1u, 3u}) {
        FailingOutput Out(~0ull, false);
        std::vector<ZipPackFigures> Seen;
        ZipOptions Options{Threads, [&](const ZipPackFigures& F) { Seen.push_back(F); }};
        PackEntries(Files, Out, TZipCompression::zcDeflate, nullptr, Options);
        ASSERT_GE(Seen.size(), 4u);
        EXPECT_EQ(Seen.front().filesDone, 0u);
        EXPECT_EQ(Seen.front().bytesDone, 0u);
        for (std::size_t I = 0; I < Seen.size(); ++I) {
            EXPECT_EQ(Seen[I].filesTotal, 3u);
            EXPECT_EQ(Seen[I].bytesTotal, Total);
            if (I > 0) {
                EXPECT_GE(Seen[I].filesDone, Seen[I - 1].filesDone);
                EXPECT_GE(Seen[I].bytesDone, Seen[I - 1].bytesDone);
            }
        }
        EXPECT_EQ(Seen.back().filesDone, 3u);
        EXPECT_EQ(Seen.back().bytesDone, Total);
    }

    struct Stop {};
    FailingOutput Out(~0ull, false);
    ZipOptions Options{1, [](const ZipPackFigures& F) {
                           if (F.filesDone == 1) throw Stop{};
                       }};
    EXPECT_THROW(PackEntries(Files, Out, TZipCompression::zcDeflate, nullptr, Options), Stop);
    EXPECT_TRUE(Out.Closed);
    EXPECT_EQ(Read32(Out.Bytes, Out.Bytes.size() - 22), 0x06054b50u) << "the archive is complete";
    EXPECT_EQ(Out.Bytes[Out.Bytes.size() - 22 + 10], 1) << "with the entry packed before the stop";
}

TEST_F(PackErrorTest, StoredEntriesKeepTheData)
{
    const auto Files = MakeFiles();
    FailingOutput Out(~0ull, false);
    PackEntries(Files, Out, TZipCompression::zcStored, nullptr, ZipOptions{});
    std::ifstream In(Files[0].fullPath, std::ios::binary);
    const std::string Data((std::istreambuf_iterator<char>(In)), {});
    EXPECT_EQ(Read32(Out.Bytes, 8) & 0xFFFF, 0u) << "method 0";
    EXPECT_EQ(Read32(Out.Bytes, 18), Data.size());
    EXPECT_EQ(Out.Bytes.substr(30 + 5, Data.size()), Data);
}

TEST_F(PackErrorTest, CountingPassGivesTheRealCompressedSize)
{
    const auto Files = MakeFiles();
    for (const auto& F : Files) {
        std::ifstream In(F.fullPath, std::ios::binary);
        const std::string Data((std::istreambuf_iterator<char>(In)), {});
        z_stream S{};
        ASSERT_EQ(deflateInit2(&S, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string Out(deflateBound(&S, Data.size()), '\0');
        S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
        S.avail_in = Data.size();
        S.next_out = reinterpret_cast<Bytef*>(Out.data());
        S.avail_out = Out.size();
        ASSERT_EQ(deflate(&S, Z_FINISH), Z_STREAM_END);
        const auto Want = S.total_out;
        deflateEnd(&S);

        EntryCompressor Compressor;
        const int Fd = ::open(F.fullPath.c_str(), O_RDONLY);
        ASSERT_GE(Fd, 0);
        EXPECT_EQ(Compressor.CountCompressedSize(Fd, F.fullPath), Want) << F.entryName;
        EXPECT_EQ(::lseek(Fd, 0, SEEK_CUR), 0) << "rewound for the real pass";
        ::close(Fd);
    }
}

}  // namespace

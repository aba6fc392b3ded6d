// The writer under the peer's inbox and the window's received files, both
// ways it makes its temporary file: O_TMPFILE and the hidden named fallback
// (the only way on file systems without O_TMPFILE).
#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;
using zorvinka::common::AtomicFileError;
using zorvinka::common::AtomicFileWriter;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AtomicFile : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        oldUmask_ = ::umask(027);
    }
    void TearDown() override
    {
        ::umask(oldUmask_);
        fs::remove_all(folder_);
    }

    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }
    void WriteEarlier() const { std::ofstream(folder_ / "soubor.bin") << "dřívější"; }
    bool Unnamed() const { return GetParam(); }

    fs::path folder_;
    mode_t oldUmask_ = 0;
};

TEST_P(AtomicFile, TakesTheNameOnlyAtCommit)
{
    AtomicFileWriter file(folder_.string(), "soubor.bin", 0666, Unnamed());
    file.Write("nový obsah", 11);
    const std::set<std::string> during = Listing();
    if (Unnamed()) {
        EXPECT_TRUE(during.empty());
    } else {
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during.begin()->starts_with(".soubor.bin.")) << *during.begin();
    }
    file.Commit();
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
    EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "nový obsah");
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "soubor.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // 0666 less the umask, either way
}

TEST_P(AtomicFile, EarlierFileStaysUntilCommitAndWhenNotCommitted)
{
    WriteEarlier();
    {
        AtomicFileWriter file(folder_.string(), "soubor.bin", 0666, Unnamed());
        file.Write("nový", 5);
        EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "dřívější");
    }
    EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "dřívější");
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
}

TEST_P(AtomicFile, FailedWriteKeepsTheEarlierFileAndLeavesNothing)
{
    WriteEarlier();
    AtomicFileWriter file(folder_.string(), "soubor.bin", 0666, Unnamed());
    const std::string piece(64 * 1024, 'n');
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = piece.size();
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    try {
        file.Write(piece.data(), piece.size());
        file.Write(piece.data(), piece.size());  // past the limit: EFBIG, as a full disk fails
    } catch (const AtomicFileError& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_NE(error.find("soubor.bin\": File too large"), std::string::npos) << error;
    EXPECT_THROW(file.Commit(), AtomicFileError);
    EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "dřívější");
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
}

TEST_P(AtomicFile, LongestNameStillGetsAHiddenName)
{
    // 255 bytes, most of them two-byte characters: ".<name>.<random>" must be
    // cut to fit, at a character boundary.
    std::string name;
    while (name.size() + 2 <= 254) name += "ž";
    name += "x";
    ASSERT_EQ(name.size(), 255u);
    AtomicFileWriter file(folder_.string(), name, 0666, Unnamed());
    file.Write("a", 1);
    for (const std::string& hidden : Listing()) {
        EXPECT_LE(hidden.size(), 255u);
        ASSERT_GE(hidden.size(), 10u);
        EXPECT_EQ(hidden[hidden.size() - 9], '.') << hidden;
        EXPECT_EQ((hidden.size() - 10) % 2, 0u) << "a character was cut: " << hidden;
    }
    file.Commit();
    EXPECT_EQ(Listing(), std::set<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Temporary, AtomicFile, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace

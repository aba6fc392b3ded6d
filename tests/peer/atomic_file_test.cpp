// The writer under the peer's inbox and the window's received files, both
// ways it makes its temporary file: O_TMPFILE and the hidden named fallback
// (the only way on file systems without O_TMPFILE, and on Windows).
#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/Files.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using zorvinka::common::AtomicFileError;
using zorvinka::common::AtomicFileWriter;
using zorvinka::testfiles::HiddenBySystem;
using zorvinka::testfiles::OnWindows;
using zorvinka::testfiles::PathOf;
using zorvinka::testfiles::Utf8;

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
        if (Unnamed() && OnWindows())
            GTEST_SKIP() << "Windows has no unnamed file that can be given a name later: the writer always takes "
                            "the hidden named way, which the Named cases test";
        folder_ = zorvinka::testfiles::MakeScratchFolder("atomic-file");
        oldUmask_ = zorvinka::testfiles::SetUmask(027);
    }
    void TearDown() override
    {
        if (folder_.empty()) return;
        zorvinka::testfiles::SetUmask(oldUmask_);
        fs::remove_all(folder_);
    }

    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(Utf8(entry.path().filename()));
        return names;
    }
    void WriteEarlier() const { std::ofstream(folder_ / "soubor.bin") << "dřívější"; }
    bool Unnamed() const { return GetParam(); }
    std::string Folder() const { return Utf8(folder_); }

    fs::path folder_;
    unsigned oldUmask_ = 0;
};

TEST_P(AtomicFile, TakesTheNameOnlyAtCommit)
{
    AtomicFileWriter file(Folder(), "soubor.bin", 0666, Unnamed());
    file.Write("nový obsah", 11);
    const std::set<std::string> during = Listing();
    if (Unnamed()) {
        EXPECT_TRUE(during.empty());
    } else {
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during.begin()->starts_with(".soubor.bin.")) << *during.begin();
        if (OnWindows()) {
            EXPECT_TRUE(HiddenBySystem(folder_ / PathOf(*during.begin())));
        }
    }
    file.Commit();
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
    EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "nový obsah");
    EXPECT_FALSE(HiddenBySystem(folder_ / "soubor.bin")) << "the file keeps nothing of its hidden start";
    if (!OnWindows()) {
        zorvinka::common::FileStatus info;
        ASSERT_EQ(zorvinka::common::StatAt(zorvinka::common::kCurrentFolder, Utf8(folder_ / "soubor.bin"), info, true),
                  0);
        EXPECT_EQ(info.mode, 0640u);  // 0666 less the umask, either way
    }
}

TEST_P(AtomicFile, EarlierFileStaysUntilCommitAndWhenNotCommitted)
{
    WriteEarlier();
    {
        AtomicFileWriter file(Folder(), "soubor.bin", 0666, Unnamed());
        file.Write("nový", 5);
        EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "dřívější");
    }
    EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "dřívější");
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
}

TEST_P(AtomicFile, FailedWriteKeepsTheEarlierFileAndLeavesNothing)
{
    WriteEarlier();
    AtomicFileWriter file(Folder(), "soubor.bin", 0666, Unnamed());
    const std::string piece(64 * 1024, 'n');
    std::string error;
    {
        const zorvinka::testfiles::FileSizeLimit limit(piece.size());
        if (!limit.Applied())
            GTEST_SKIP() << "no per-process file size limit here (Windows has none) to make a write fail as a full "
                            "disk would; FolderInPlaceOfTheNameIsNeverReplaced covers a failure on Windows";
        try {
            file.Write(piece.data(), piece.size());
            file.Write(piece.data(), piece.size());  // past the limit: EFBIG, as a full disk fails
        } catch (const AtomicFileError& e) {
            error = e.what();
        }
    }
    EXPECT_NE(error.find("soubor.bin\": File too large"), std::string::npos) << error;
    EXPECT_THROW(file.Commit(), AtomicFileError);
    EXPECT_EQ(ReadAll(folder_ / "soubor.bin"), "dřívější");
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
}

TEST_P(AtomicFile, FolderInPlaceOfTheNameIsNeverReplaced)
{
    // Refused at the start, and again at the commit when the folder appeared
    // meanwhile; nothing of the new file is left either way.
    fs::create_directory(folder_ / "soubor.bin");
    EXPECT_THROW(AtomicFileWriter(Folder(), "soubor.bin", 0666, Unnamed()), AtomicFileError);
    EXPECT_EQ(Listing(), std::set<std::string>{"soubor.bin"});
    fs::remove(folder_ / "soubor.bin");

    AtomicFileWriter file(Folder(), "soubor.bin", 0666, Unnamed());
    file.Write("nový", 5);
    fs::create_directory(folder_ / "soubor.bin");
    std::string error;
    try {
        file.Commit();
    } catch (const AtomicFileError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("soubor.bin\": not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folder_ / "soubor.bin"));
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
    AtomicFileWriter file(Folder(), name, 0666, Unnamed());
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

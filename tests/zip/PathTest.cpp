// Path helpers: joining and splitting rows, the private temporary folder and
// mkdir -p.
#include "zip/FileSystemError.h"
#include "zip/Path.h"
#include "TempFolder.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace zorvinka::zip;
using namespace zorvinka::ziptest;

namespace {

struct CombineRow {
    std::string path1, path2, want;
};

std::ostream& operator<<(std::ostream& o, const CombineRow& r)
{
    return o << '"' << r.path1 << "\" + \"" << r.path2 << '"';
}

class DoCombineTest : public ::testing::TestWithParam<CombineRow> {};

TEST_P(DoCombineTest, JoinsWithOneSeparator)
{
    const auto& r = GetParam();
    EXPECT_EQ(TPath::DoCombine(r.path1, r.path2, true), r.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, DoCombineTest,
                         ::testing::Values(CombineRow{"/tmp/zorvinka-1000/", "_LED", "/tmp/zorvinka-1000/_LED"},
                                           CombineRow{"/tmp/x", "a.zip", "/tmp/x/a.zip"},
                                           CombineRow{"/tmp/x", "/abs/y", "/abs/y"}, CombineRow{"", "y", "y"},
                                           CombineRow{"/tmp/x", "", "/tmp/x"}, CombineRow{"/", "a", "/a"},
                                           CombineRow{"a\\", "b", "a\\/b"}));

TEST(DoCombineValidation, NulRaisesOnlyWhenValidating)
{
    const std::string withNul("ab\0c", 4);
    EXPECT_THROW(TPath::DoCombine("/tmp", withNul, true), FileSystemError);
    EXPECT_THROW(TPath::DoCombine(withNul, "x", true), FileSystemError);
    EXPECT_NO_THROW(TPath::DoCombine("/tmp", withNul, false));
}

struct SplitRow {
    std::string path, dir, name;
};

std::ostream& operator<<(std::ostream& o, const SplitRow& r) { return o << '"' << r.path << '"'; }

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, DirectoryAndProjectName)
{
    const auto& r = GetParam();
    EXPECT_EQ(TPath::GetDirectoryName(r.path), r.dir);
    EXPECT_EQ(TPath::GetFileNameWithoutExtension(r.path), r.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitTest,
                         ::testing::Values(SplitRow{"/data/Demo/Demo.opx", "/data/Demo", "Demo"},
                                           SplitRow{"/data/a.b.opx", "/data", "a.b"},
                                           SplitRow{"/data/noext", "/data", "noext"},
                                           SplitRow{"/data/.opx", "/data", ""}, SplitRow{"/Demo.opx", "/", "Demo"},
                                           SplitRow{"/data.d/name", "/data.d", "name"},
                                           SplitRow{"Demo.opx", "", "Demo"}, SplitRow{"/a/b\\c.opx", "/a", "b\\c"}));

class TempPathTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        ::setenv("TMPDIR", Dir().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        TempFolderTest::TearDown();
    }
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(TempPathTest, CreatesPrivateFolderPerUser)
{
    ::umask(022);
    const std::string p = TPath::GetTempPath();
    EXPECT_EQ(p, Dir() + "/zorvinka-" + std::to_string(::geteuid()) + "/");
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(TPath::GetTempPath(), p) << "a second call reuses the folder";
}

TEST_F(TempPathTest, FallsBackToTmpWhenTmpdirIsUnusable)
{
    const std::string want = "/tmp/zorvinka-" + std::to_string(::geteuid());
    for (const char* value : {"", "relative/dir"}) {
        ::setenv("TMPDIR", value, 1);
        EXPECT_EQ(TPath::PrivateTempRoot(), want) << "TMPDIR=" << value;
    }
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TPath::PrivateTempRoot(), want);
    ::setenv("TMPDIR", "/var/tmp//", 1);
    EXPECT_EQ(TPath::PrivateTempRoot(), "/var/tmp/zorvinka-" + std::to_string(::geteuid()));
}

TEST_F(TempPathTest, ForceDirectoriesMakesPrivateFoldersInsideTheTempFolder)
{
    ::umask(022);
    const std::string led = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    ASSERT_TRUE(ForceDirectories(led));
    struct stat st {};
    ASSERT_EQ(::stat(led.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string outside = Dir() + "/public/a/b";
    ASSERT_TRUE(ForceDirectories(outside));
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(ForceDirectories(outside + "/")) << "existing folder";
}

TEST_F(TempFolderTest, ForceDirectoriesFailsWhereAFileIsInTheWay)
{
    const std::string file = Dir() + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(ForceDirectories(file));
    EXPECT_FALSE(ForceDirectories(file + "/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

}  // namespace

// Path helpers: joining and splitting rows, the private temporary folder and
// mkdir -p.
#include "zip/FileSystemError.h"
#include "zip/Path.h"
#include "TempFolder.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace zorvinka::zip;

namespace {

struct CombineRow {
    std::string Path1, Path2, Want;
};

std::ostream& operator<<(std::ostream& O, const CombineRow& R)
{
    return O << '"' << R.Path1 << "\" + \"" << R.Path2 << '"';
}

class DoCombineTest : public ::testing::TestWithParam<CombineRow> {};

TEST_P(DoCombineTest, JoinsWithOneSeparator)
{
    const auto& R = GetParam();
    EXPECT_EQ(TPath::DoCombine(R.Path1, R.Path2, true), R.Want);
}

INSTANTIATE_TEST_SUITE_P(Rows, DoCombineTest,
                         ::testing::Values(CombineRow{"/tmp/zorvinka-1000/", "_LED", "/tmp/zorvinka-1000/_LED"},
                                           CombineRow{"/tmp/x", "a.zip", "/tmp/x/a.zip"},
                                           CombineRow{"/tmp/x", "/abs/y", "/abs/y"}, CombineRow{"", "y", "y"},
                                           CombineRow{"/tmp/x", "", "/tmp/x"}, CombineRow{"/", "a", "/a"},
                                           CombineRow{"a\\", "b", "a\\/b"}));

TEST(DoCombineValidation, NulRaisesOnlyWhenValidating)
{
    const std::string WithNul("ab\0c", 4);
    EXPECT_THROW(TPath::DoCombine("/tmp", WithNul, true), FileSystemError);
    EXPECT_THROW(TPath::DoCombine(WithNul, "x", true), FileSystemError);
    EXPECT_NO_THROW(TPath::DoCombine("/tmp", WithNul, false));
}

struct SplitRow {
    std::string Path, Dir, Name;
};

std::ostream& operator<<(std::ostream& O, const SplitRow& R) { return O << '"' << R.Path << '"'; }

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, DirectoryAndProjectName)
{
    const auto& R = GetParam();
    EXPECT_EQ(TPath::GetDirectoryName(R.Path), R.Dir);
    EXPECT_EQ(TPath::GetFileNameWithoutExtension(R.Path), R.Name);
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
        const char* Old = std::getenv("TMPDIR");
        FOldTmp = Old ? Old : "";
        FHadTmp = Old != nullptr;
        ::setenv("TMPDIR", Dir().c_str(), 1);
    }
    void TearDown() override
    {
        if (FHadTmp)
            ::setenv("TMPDIR", FOldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        TempFolderTest::TearDown();
    }
    std::string FOldTmp;
    bool FHadTmp = false;
};

TEST_F(TempPathTest, CreatesPrivateFolderPerUser)
{
    ::umask(022);
    const std::string P = TPath::GetTempPath();
    EXPECT_EQ(P, Dir() + "/zorvinka-" + std::to_string(::geteuid()) + "/");
    struct stat St {};
    ASSERT_EQ(::lstat(P.c_str(), &St), 0);
    EXPECT_TRUE(S_ISDIR(St.st_mode));
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    EXPECT_EQ(TPath::GetTempPath(), P) << "a second call reuses the folder";
}

TEST_F(TempPathTest, FallsBackToTmpWhenTmpdirIsUnusable)
{
    const std::string Want = "/tmp/zorvinka-" + std::to_string(::geteuid());
    for (const char* Value : {"", "relative/dir"}) {
        ::setenv("TMPDIR", Value, 1);
        EXPECT_EQ(TPath::PrivateTempRoot(), Want) << "TMPDIR=" << Value;
    }
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TPath::PrivateTempRoot(), Want);
    ::setenv("TMPDIR", "/var/tmp//", 1);
    EXPECT_EQ(TPath::PrivateTempRoot(), "/var/tmp/zorvinka-" + std::to_string(::geteuid()));
}

TEST_F(TempPathTest, ForceDirectoriesMakesPrivateFoldersInsideTheTempFolder)
{
    ::umask(022);
    const std::string Led = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    ASSERT_TRUE(ForceDirectories(Led));
    struct stat St {};
    ASSERT_EQ(::stat(Led.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0700u);

    const std::string Outside = Dir() + "/public/a/b";
    ASSERT_TRUE(ForceDirectories(Outside));
    ASSERT_EQ(::stat(Outside.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0755u);
    EXPECT_TRUE(ForceDirectories(Outside + "/")) << "existing folder";
}

TEST_F(TempFolderTest, ForceDirectoriesFailsWhereAFileIsInTheWay)
{
    const std::string File = Dir() + "/file";
    FILE* F = std::fopen(File.c_str(), "w");
    ASSERT_NE(F, nullptr);
    std::fclose(F);
    EXPECT_FALSE(ForceDirectories(File));
    EXPECT_FALSE(ForceDirectories(File + "/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

}  // namespace

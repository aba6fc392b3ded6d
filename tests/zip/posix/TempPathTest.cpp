// The private temporary folder on Linux: $TMPDIR/zorvinka-<uid>, mode 0700.
#include "common/Path.h"
#include "TempFolder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvinka::ziptest;

namespace {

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

}  // namespace

// The archive in the temporary folder on Windows. The rows that spoil the
// folder are Linux rows, listed here so that both suites show them.
#include "common/FileSystemError.h"
#include "common/Path.h"
#include "zip/ZipFile.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace zorvinka::zip;
using namespace zorvinka::ziptest;

namespace {

struct PrivacyRow {
    const char* name;
    const char* whyNotHere;  // nullptr: runs
};

constexpr const char* kNoModes = "Windows has no POSIX mode bits: the folder's access list decides who may use it";
constexpr const char* kNoLinks =
    "a Windows program under wine 8 cannot make a link (CreateSymbolicLinkW reports success and makes nothing), "
    "so a linked folder cannot be planted from here";

std::ostream& operator<<(std::ostream& o, const PrivacyRow& r) { return o << r.name; }

class PrivacyTest : public TempFolderTest, public ::testing::WithParamInterface<PrivacyRow> {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const char* old = std::getenv(TempFolderVariable());
        hadTmp_ = old != nullptr;
        if (old) oldTmp_ = old;
        SetEnvironment(TempFolderVariable(), Dir().c_str());
    }
    void TearDown() override
    {
        SetEnvironment(TempFolderVariable(), hadTmp_ ? oldTmp_.c_str() : nullptr);
        TempFolderTest::TearDown();
    }
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_P(PrivacyTest, ArchiveInTheTempFolder)
{
    if (GetParam().whyNotHere) GTEST_SKIP() << GetParam().whyNotHere;
    const std::string tmpDir = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    ASSERT_TRUE(ForceDirectories(tmpDir));
    const fs::path project = dir_ / "project";
    fs::create_directories(project);
    std::ofstream(project / "a.txt") << "a";
    const std::string zipFile = TPath::DoCombine(tmpDir, "zorvinkaproject.zip", true);
    std::ofstream(zipFile) << "old";
    TZipFile::ZipDirectoryContents(zipFile, project.string());
    EXPECT_GT(fs::file_size(zipFile), 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrivacyTest,
                         ::testing::Values(PrivacyRow{"private", nullptr}, PrivacyRow{"root_open_to_group", kNoModes},
                                           PrivacyRow{"led_open_to_others", kNoModes},
                                           PrivacyRow{"led_is_a_link", kNoLinks},
                                           PrivacyRow{"root_is_a_link", kNoLinks}),
                         [](const auto& Info) { return std::string(Info.param.name); });

}  // namespace

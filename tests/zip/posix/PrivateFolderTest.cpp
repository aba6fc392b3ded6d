// The archive is refused inside the private temporary folder unless every
// folder down to it is a real folder of ours closed to others; nothing there
// is deleted before that check.
#include "common/FileSystemError.h"
#include "common/Path.h"
#include "TempFolder.h"
#include "zip/ZipFile.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorvinka::zip;
using namespace zorvinka::ziptest;
using zorvinka::common::FileSystemError;

namespace {

struct PrivacyRow {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> spoil;
    const char* fragment;  // nullptr: accepted
};

std::ostream& operator<<(std::ostream& o, const PrivacyRow& r) { return o << r.name; }

class PrivacyTest : public TempFolderTest, public ::testing::WithParamInterface<PrivacyRow> {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ::setenv("TMPDIR", Dir().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        TempFolderTest::TearDown();
    }
};

TEST_P(PrivacyTest, ArchiveInTheTempFolder)
{
    ::umask(022);
    const fs::path root = TPath::PrivateTempRoot();
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    const std::string tmpDir = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    ForceDirectories(tmpDir);
    const fs::path project = dir_ / "project";
    fs::create_directories(project);
    std::ofstream(project / "a.txt") << "a";

    GetParam().spoil(root, elsewhere);
    const std::string zipFile = TPath::DoCombine(tmpDir, "zorvinkaproject.zip", true);
    // A predecessor that a refused run must leave alone.
    std::ofstream(zipFile) << "old";
    const auto size = [&] { return fs::exists(zipFile) ? fs::file_size(zipFile) : 0; };

    if (!GetParam().fragment) {
        TZipFile::ZipDirectoryContents(zipFile, project.string());
        EXPECT_GT(size(), 3u);
        return;
    }
    try {
        TZipFile::ZipDirectoryContents(zipFile, project.string());
        FAIL() << "archive accepted";
    } catch (const FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().fragment), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(root.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(size(), 3u) << "nothing may be deleted in a refused folder";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrivacyTest,
    ::testing::Values(PrivacyRow{"private", [](const fs::path&, const fs::path&) {}, nullptr},
                      PrivacyRow{"root_open_to_group",
                                 [](const fs::path& R, const fs::path&) { ::chmod(R.c_str(), 0750); },
                                 "open to other users (mode 0750)"},
                      PrivacyRow{"led_open_to_others",
                                 [](const fs::path& R, const fs::path&) { ::chmod((R / "_LED").c_str(), 0701); },
                                 "open to other users (mode 0701)"},
                      PrivacyRow{"led_is_a_link",
                                 [](const fs::path& R, const fs::path& E) {
                                     fs::rename(R / "_LED", E / "_LED");
                                     fs::create_directory_symlink(E / "_LED", R / "_LED");
                                 },
                                 "symbolic link"},
                      PrivacyRow{"root_is_a_link",
                                 [](const fs::path& R, const fs::path& E) {
                                     fs::rename(R, E / "root");
                                     fs::create_directory_symlink(E / "root", R);
                                 },
                                 "symbolic link"}),
    [](const auto& Info) { return std::string(Info.param.name); });

}  // namespace

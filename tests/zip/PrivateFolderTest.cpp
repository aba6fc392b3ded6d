// The archive is refused inside the private temporary folder unless every
// folder down to it is a real folder of ours closed to others; nothing there
// is deleted before that check.
#include "zip/FileSystemError.h"
#include "zip/Path.h"
#include "TempFolder.h"
#include "zip/ZipFile.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorvinka::zip;

namespace {

// Spoils the private temporary folder in one way per row and checks that ZipDirectoryContents
// refuses it with the right reason and leaves an existing archive alone. SetUp points TMPDIR at
// the test's own folder, so that the private root is built there. The order in the test matters:
// the folders are made first, then Spoil changes them, then the old archive is written through the
// resulting path, and only then does packing run. A row without a Fragment is the control that
// must succeed.
struct PrivacyRow {
    const char* Name;
    std::function<void(const fs::path& Root, const fs::path& Elsewhere)> Spoil;
    const char* Fragment;  // nullptr: accepted
};

std::ostream& operator<<(std::ostream& O, const PrivacyRow& R) { return O << R.Name; }

class PrivacyTest : public TempFolderTest, public ::testing::WithParamInterface<PrivacyRow> {
protected:
    void SetUp() override
    {
        // The base makes the folder that Dir() names, so it must run first.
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
    // Under umask 022 a folder made with mode 0777 would end up 0755, so the accepted row depends
    // on the code closing its folders itself.
    const fs::path Root = TPath::PrivateTempRoot();
    // Lies in the same test folder, so the rows can rename into it, and is closed to others, so
    // that the link is the only thing wrong.
    const fs::path Elsewhere = FDir / "elsewhere";
    fs::create_directories(Elsewhere);
    ::chmod(Elsewhere.c_str(), 0700);
    const std::string TmpDir = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    ForceDirectories(TmpDir);
    const fs::path Project = FDir / "project";
    fs::create_directories(Project);
    std::ofstream(Project / "a.txt") << "a";

    GetParam().Spoil(Root, Elsewhere);
    const std::string ZipFile = TPath::DoCombine(TmpDir, "zorvinkaproject.zip", true);
    // A predecessor that a refused run must leave alone.
    std::ofstream(ZipFile) << "old";
    // Gives 0 for a deleted archive and 3 for the untouched "old".
    const auto Size = [&] { return fs::exists(ZipFile) ? fs::file_size(ZipFile) : 0; };

    if (!GetParam().Fragment) {
        TZipFile::ZipDirectoryContents(ZipFile, Project.string());
        EXPECT_GT(Size(), 3u);
        return;
    }
    try {
        TZipFile::ZipDirectoryContents(ZipFile, Project.string());
        FAIL() << "archive accepted";
    } catch (const FileSystemError& E) {
        EXPECT_NE(std::string(E.what()).find(GetParam().Fragment), std::string::npos) << E.what();
        EXPECT_NE(std::string(E.what()).find(Root.string()), std::string::npos) << E.what();
    }
    EXPECT_EQ(Size(), 3u) << "nothing may be deleted in a refused folder";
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
                                     // The real folder moves away first to free its name; the link
                                     // then leads to a folder whose own mode is unchanged.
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
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

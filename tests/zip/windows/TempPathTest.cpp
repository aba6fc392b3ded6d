// The temporary folder on Windows: the user's own (GetTempPathW, in its long
// form) with "/"; folders in it are made by the files seam's private check.
#include "common/FileSystemError.h"
#include "common/Path.h"
#include "common/PathSyntax.h"
#include "zip/ZipFile.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <windows.h>
// <windows.h> maps the name to GetTempPathA.
#undef GetTempPath

#include <cwctype>
#include <fstream>

namespace fs = std::filesystem;
using namespace zorvinka::ziptest;

namespace {

// The spelling Windows compares names by: either separator, any case.
std::wstring Comparable(std::wstring p)
{
    for (wchar_t& c : p) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    while (p.size() > 3 && p.back() == L'/') p.pop_back();
    return p;
}

std::wstring Wide(const std::string& utf8)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

bool IsFolder(const std::string& utf8)
{
    const DWORD a = ::GetFileAttributesW(Wide(utf8).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

class TempPathTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        wchar_t old[MAX_PATH + 1];
        const DWORD n = ::GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
        hadTmp_ = n > 0 && n <= MAX_PATH;
        if (hadTmp_) oldTmp_.assign(old, n);
        SetEnvironment(TempFolderVariable(), Dir().c_str());
    }
    void TearDown() override
    {
        ::SetEnvironmentVariableW(L"TMP", hadTmp_ ? oldTmp_.c_str() : nullptr);
        TempFolderTest::TearDown();
    }
    std::wstring oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(TempPathTest, IsTheUsersTemporaryFolder)
{
    const std::string p = TPath::GetTempPath();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '\\');
    // Spelled as Windows spells it, though TMP here holds "/" too.
    ASSERT_NE(Dir().find('/'), std::string::npos);
    EXPECT_EQ(p.find('/'), std::string::npos) << p;
    wchar_t system[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, system), 0u);
    wchar_t longForm[32768];
    ASSERT_GT(::GetLongPathNameW(system, longForm, 32768), 0u);
    EXPECT_EQ(Comparable(Wide(p)), Comparable(longForm));
    EXPECT_EQ(Comparable(Wide(p)), Comparable(dir_.wstring())) << "TMP places it";
    EXPECT_TRUE(IsFolder(p));
    EXPECT_EQ(TPath::GetTempPath(), p) << "a second call gives the same";
}

// The paths a Windows user is shown, in the log, in boxes and in the
// messages naming files, have one backslash between their parts.
TEST_F(TempPathTest, PathsShownToTheUserAreSpelledNatively)
{
    const std::string led = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    EXPECT_EQ(led.find('/'), std::string::npos) << led;
    EXPECT_EQ(led.find("\\\\", 1), std::string::npos) << led;
    const std::string archive = TPath::DoCombine(led, "zorvinkaproject.zip", true);
    EXPECT_EQ(archive, led + "\\zorvinkaproject.zip");
    ASSERT_TRUE(ForceDirectories(led));

    const auto refusal = [](const std::string& zipFile, const std::string& folder) {
        try {
            TZipFile::ZipDirectoryContents(zipFile, folder);
        } catch (const zorvinka::common::FileSystemError& e) {
            return std::string(e.what());
        }
        return std::string("packed");
    };
    // A project folder that is not there, named as it was given but natively.
    const std::string missing = Dir() + "/chyb\xC3\xAD/projekt";
    const std::string missingWhy = refusal(archive, missing);
    EXPECT_NE(missingWhy.find(zorvinka::common::NativeSpelling(missing)), std::string::npos) << missingWhy;
    EXPECT_EQ(missingWhy.find('/'), std::string::npos) << missingWhy;

    // A file deep in the project that cannot be read: the walk joins the names.
    const fs::path project = dir_ / "projekt";
    fs::create_directories(project / "data" / "2024");
    std::ofstream(project / "data" / "2024" / "vrstva.xml") << "<x/>";
    const HANDLE held = ::CreateFileW((project / "data" / "2024" / "vrstva.xml").wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string heldWhy = refusal(archive, Dir() + "/projekt");
    ::CloseHandle(held);
    EXPECT_NE(heldWhy.find("\\projekt\\data\\2024\\vrstva.xml\""), std::string::npos) << heldWhy;
    EXPECT_EQ(heldWhy.find('/'), std::string::npos) << heldWhy;

    // An archive that cannot be made, named natively too.
    const std::string nowhere = Dir() + "/nikde/a.zip";
    const std::string nowhereWhy = refusal(nowhere, Dir() + "/projekt");
    EXPECT_NE(nowhereWhy.find(zorvinka::common::NativeSpelling(nowhere)), std::string::npos) << nowhereWhy;
    EXPECT_EQ(nowhereWhy.find('/'), std::string::npos) << nowhereWhy;
}

TEST_F(TempPathTest, ForceDirectoriesInsideAndOutsideTheTempFolder)
{
    const std::string led = TPath::DoCombine(TPath::GetTempPath(), "_LED", true);
    ASSERT_TRUE(ForceDirectories(led));
    EXPECT_TRUE(IsFolder(led));

    const std::string outside = Dir() + "\\public\\a/b";
    ASSERT_TRUE(ForceDirectories(outside));
    EXPECT_TRUE(IsFolder(outside));
    EXPECT_TRUE(ForceDirectories(outside + "\\")) << "existing folder";
}

}  // namespace

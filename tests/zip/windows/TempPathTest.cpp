// The temporary folder on Windows: the user's own (GetTempPathW, in its long
// form) with "/"; folders in it are made by the files seam's private check.
#include "common/Path.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <windows.h>
// <windows.h> maps the name to GetTempPathA.
#undef GetTempPath

#include <cwctype>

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
    EXPECT_EQ(p.back(), '/');
    wchar_t system[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, system), 0u);
    wchar_t longForm[32768];
    ASSERT_GT(::GetLongPathNameW(system, longForm, 32768), 0u);
    EXPECT_EQ(Comparable(Wide(p)), Comparable(longForm));
    EXPECT_EQ(Comparable(Wide(p)), Comparable(dir_.wstring())) << "TMP places it";
    EXPECT_TRUE(IsFolder(p));
    EXPECT_EQ(TPath::GetTempPath(), p) << "a second call gives the same";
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

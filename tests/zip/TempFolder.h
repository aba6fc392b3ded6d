// A fresh folder per test under the build's scratch area (never the current
// folder), removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

inline std::filesystem::path MakeTestFolder()
{
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Info->test_suite_name()) + "." + Info->name();
    for (char& C : Name)
        if (C == '/') C = '_';
    const std::filesystem::path Dir = std::filesystem::path(ZT_TEST_SCRATCH) / Name;
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    return Dir;
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override { FDir = MakeTestFolder(); }
    void TearDown() override
    {
        std::error_code Ignored;
        std::filesystem::permissions(FDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     Ignored);
        std::filesystem::remove_all(FDir, Ignored);
    }
    std::string Dir() const { return FDir.string(); }

    std::filesystem::path FDir;
};

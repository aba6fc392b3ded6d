// A fresh folder per test under the build's scratch area (never the current
// folder), removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace zorvinka::ziptest {

// Gives each test an empty folder named after its suite and test, with slashes from parameterised
// names turned into underscores so that it stays one level deep; leftovers of an earlier run are
// deleted first, and TempFolderTest removes the folder at the end.
inline std::filesystem::path MakeTestFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir = std::filesystem::path(ZT_TEST_SCRATCH) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTestFolder(); }
    void TearDown() override
    {
        std::error_code ignored;
        // A test may have taken away its own rights to the folder, and without them remove_all
        // could not empty it.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Dir() const { return dir_.string(); }

    std::filesystem::path dir_;
};

}  // namespace zorvinka::ziptest

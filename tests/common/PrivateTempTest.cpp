// The private temporary folder is made private whatever the umask, and a
// folder in its place that is a link, someone else's or open to others is
// refused with a sentence naming it, left as it was.
#include "common/PrivateTemp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct RootRow {
    const char* name;
    mode_t umask;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> prepare;
    bool foreignOwner;     // the folder is checked against another uid
    std::string fragment;  // empty: accepted
};

std::ostream& operator<<(std::ostream& o, const RootRow& r) { return o << r.name; }

void MakeFolder(const fs::path& p, mode_t mode)
{
    fs::create_directory(p);
    ::chmod(p.c_str(), mode);
}

mode_t ModeOf(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<RootRow> Rows()
{
    const auto none = [](const fs::path&, const fs::path&) {};
    const auto linkTo = [](mode_t mode) {
        return [mode](const fs::path& root, const fs::path& elsewhere) {
            MakeFolder(elsewhere / "target", mode);
            fs::create_directory_symlink(elsewhere / "target", root);
        };
    };
    const auto folder = [](mode_t mode) {
        return [mode](const fs::path& root, const fs::path&) { MakeFolder(root, mode); };
    };
    return {
        {"missing_made_under_an_open_umask", 0, none, false, ""},
        {"missing_made_under_a_tight_umask", 0277, none, false, ""},
        {"existing_private", 022, folder(0700), false, ""},
        {"link_to_an_open_folder", 022, linkTo(0777), false, "it is a symbolic link"},
        {"link_to_a_private_folder", 022, linkTo(0700), false, "it is a symbolic link"},
        {"dangling_link", 022,
         [](const fs::path& root, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere / "target", root);
         },
         false, "it is a symbolic link"},
        {"open_to_others", 022, folder(0777), false, "it is open to other users (mode 0777)"},
        {"open_to_group", 022, folder(0750), false, "it is open to other users (mode 0750)"},
        {"another_owner", 022, folder(0700), true,
         "it belongs to another user (uid " + std::to_string(::geteuid()) + ")"},
        {"a_file", 022, [](const fs::path& root, const fs::path&) { std::ofstream(root) << "x"; }, false,
         "Cannot open folder"},
    };
}

class PrivateTempRootTest : public ::testing::TestWithParam<RootRow> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "private-temp-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
        fs::create_directory(base_ / "tmp");
        fs::create_directory(base_ / "elsewhere");
        oldUmask_ = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(oldUmask_);
        ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    fs::path base_;
    mode_t oldUmask_ = 022;
};

TEST_P(PrivateTempRootTest, OpensOnlyAPrivateFolderOfOurs)
{
    const RootRow& row = GetParam();
    const fs::path root = zorvinka::common::PrivateTempRoot();
    ASSERT_EQ(root, base_ / "tmp" / ("zorvinka-" + std::to_string(::geteuid())));
    const fs::path elsewhere = base_ / "elsewhere";
    row.prepare(root, elsewhere);
    const mode_t before = ModeOf(root);
    const fs::path target = elsewhere / "target";
    const bool targetExisted = fs::exists(target);

    ::umask(row.umask);
    const zorvinka::common::CheckedFolder opened =
        zorvinka::common::OpenPrivateTempRoot(row.foreignOwner ? ::geteuid() + 1 : ::geteuid());
    ::umask(022);

    if (row.fragment.empty()) {
        ASSERT_TRUE(opened) << opened.error;
        EXPECT_TRUE(opened.error.empty());
        struct stat viaFd {
        }, viaName{};
        ASSERT_EQ(::fstat(opened.fd.Get(), &viaFd), 0);
        ASSERT_EQ(::lstat(root.c_str(), &viaName), 0);
        EXPECT_TRUE(S_ISDIR(viaName.st_mode));
        EXPECT_EQ(viaFd.st_ino, viaName.st_ino) << "the descriptor is the folder at the name";
        EXPECT_EQ(viaFd.st_mode & 07777, 0700u);
        EXPECT_EQ(viaFd.st_uid, ::geteuid());
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error.find(row.fragment), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find("\"" + root.string() + "\""), std::string::npos) << opened.error;
    EXPECT_EQ(ModeOf(root), before) << "a refused folder is left as it was";
    EXPECT_EQ(fs::exists(target), targetExisted) << "nothing made where a link points";
    if (targetExisted) {
        EXPECT_TRUE(fs::is_empty(target));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrivateTempRootTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

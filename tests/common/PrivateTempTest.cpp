// The private temporary folder is made private whatever the umask, and a
// folder in its place or below it that is a link (a junction on Windows),
// someone else's or open to others is refused with a sentence naming it,
// left as it was.
#include "common/PrivateTemp.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Files.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
namespace common = zorvinka::common;
using zorvinka::testfiles::OnWindows;
using zorvinka::testfiles::PathOf;
using zorvinka::testfiles::Utf8;

namespace {

constexpr unsigned kUnchanged = ~0u;

void MakeFolder(const fs::path& p, unsigned mode)
{
    fs::create_directory(p);
    fs::permissions(p, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

// The permission bits as the files seam reports them; kUnchanged when absent.
unsigned ModeOf(const fs::path& p)
{
    common::FileStatus status;
    return common::StatAt(common::kCurrentFolder, Utf8(p), status, true) == 0 ? status.mode : kUnchanged;
}

void Link(const fs::path& link, const fs::path& target)
{
    std::string why;
    if (!zorvinka::testfiles::MakeFolderLink(link, target, why)) GTEST_SKIP() << "no folder link here: " << why;
}

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = zorvinka::testfiles::MakeScratchFolder("private-temp");
        fs::create_directory(base_ / "tmp");
        fs::create_directory(base_ / "elsewhere");
        zorvinka::testfiles::SetTemporaryFolder(base_ / "tmp");
        oldUmask_ = zorvinka::testfiles::SetUmask(022);
    }
    void TearDown() override
    {
        zorvinka::testfiles::SetUmask(oldUmask_);
        zorvinka::testfiles::SetTemporaryFolder({});
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    fs::path base_;
    unsigned oldUmask_ = 022;
};

TEST_F(ScratchFolder, RootIsNamedFromTheTemporaryFolder)
{
    const std::string root = common::PrivateTempRoot();
    if (OnWindows()) {
        // The temporary folder itself, in long form, spelled as Windows
        // spells it ("\\" between the parts), no separator at the end.
        EXPECT_TRUE(fs::equivalent(PathOf(root), base_ / "tmp")) << root;
        EXPECT_EQ(root.find('/'), std::string::npos) << root;
        EXPECT_NE(root.back(), '\\');
    } else {
        EXPECT_EQ(root, Utf8(base_ / "tmp") + "/zorvinka-" + std::to_string(common::EffectiveUserId()));
    }
    EXPECT_NE(root.back(), '/');
    const common::CheckedFolder opened = common::OpenPrivateTempRoot();
    EXPECT_TRUE(opened) << opened.error;
}

struct RootRow {
    const char* name;
    unsigned umask;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> prepare;
    bool foreignOwner;     // the folder is checked against another uid
    std::string fragment;  // empty: accepted
};

std::ostream& operator<<(std::ostream& o, const RootRow& r) { return o << r.name; }

std::vector<RootRow> RootRows()
{
    const auto none = [](const fs::path&, const fs::path&) {};
    const auto linkTo = [](unsigned mode) {
        return [mode](const fs::path& root, const fs::path& elsewhere) {
            MakeFolder(elsewhere / "target", mode);
            Link(root, elsewhere / "target");
        };
    };
    const auto folder = [](unsigned mode) {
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
         "it belongs to another user (uid " + std::to_string(common::EffectiveUserId()) + ")"},
        {"a_file", 022, [](const fs::path& root, const fs::path&) { std::ofstream(root) << "x"; }, false,
         "Cannot open folder"},
    };
}

class PrivateTempRootTest : public ScratchFolder, public ::testing::WithParamInterface<RootRow> {};

TEST_P(PrivateTempRootTest, OpensOnlyAPrivateFolderOfOurs)
{
    if (OnWindows())
        GTEST_SKIP() << "on Windows the root is the user's temporary folder itself, trusted as it is: nothing is "
                        "made there, and it has no owner or mode bits to check";
    const RootRow& row = GetParam();
    const fs::path root = PathOf(common::PrivateTempRoot());
    ASSERT_EQ(root, base_ / "tmp" / ("zorvinka-" + std::to_string(common::EffectiveUserId())));
    const fs::path elsewhere = base_ / "elsewhere";
    row.prepare(root, elsewhere);
    if (IsSkipped()) return;
    const unsigned before = ModeOf(root);
    const fs::path target = elsewhere / "target";
    const bool targetExisted = fs::exists(target);

    zorvinka::testfiles::SetUmask(row.umask);
    const common::CheckedFolder opened =
        common::OpenPrivateTempRoot(row.foreignOwner ? common::EffectiveUserId() + 1 : common::EffectiveUserId());
    zorvinka::testfiles::SetUmask(022);

    if (row.fragment.empty()) {
        ASSERT_TRUE(opened) << opened.error;
        EXPECT_TRUE(opened.error.empty());
        common::FileStatus viaFd, viaName;
        ASSERT_EQ(common::StatFd(opened.fd.Get(), viaFd), 0);
        ASSERT_EQ(common::StatAt(common::kCurrentFolder, Utf8(root), viaName, false), 0);
        EXPECT_EQ(viaName.kind, common::EntryKind::Folder);
        EXPECT_TRUE(fs::equivalent(root, "/proc/self/fd/" + std::to_string(opened.fd.Get())))
            << "the descriptor is the folder at the name";
        EXPECT_EQ(viaFd.mode, 0700u);
        EXPECT_EQ(viaFd.owner, common::EffectiveUserId());
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error.find(row.fragment), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find("\"" + Utf8(root) + "\""), std::string::npos) << opened.error;
    EXPECT_EQ(ModeOf(root), before) << "a refused folder is left as it was";
    EXPECT_EQ(fs::exists(target), targetExisted) << "nothing made where a link points";
    if (targetExisted) {
        EXPECT_TRUE(fs::is_empty(target));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrivateTempRootTest, ::testing::ValuesIn(RootRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The folders the archive writer and the spools use below the root, walked
// one step at a time: the same refusals on both systems.
struct BelowRow {
    const char* name;
    const char* folder;  // below the root, "/"-separated
    std::function<void(const fs::path& root, const fs::path& elsewhere)> prepare;
    std::string fragment;   // empty: accepted
    const char* refusedAt;  // the folder the refusal names, below the root
    const char* posixOnly;  // why Windows skips it; null when it applies there
};

std::ostream& operator<<(std::ostream& o, const BelowRow& r) { return o << r.name; }

std::vector<BelowRow> BelowRows()
{
    const auto none = [](const fs::path&, const fs::path&) {};
    const auto linkedLed = [](const fs::path& root, const fs::path& elsewhere) {
        MakeFolder(elsewhere / "target", 0700);
        Link(root / "_LED", elsewhere / "target");
    };
    return {
        {"missing_made", "_LED", none, "", "", nullptr},
        {"missing_made_two_deep", "_LED/archiv", none, "", "", nullptr},
        {"czech_name_made", "_LED/Příliš žluťoučký kůň", none, "", "", nullptr},
        {"existing_private", "_LED", [](const fs::path& root, const fs::path&) { MakeFolder(root / "_LED", 0700); }, "",
         "", nullptr},
        {"link_or_junction", "_LED", linkedLed, "it is a symbolic link", "_LED", nullptr},
        {"walked_through_a_link_or_junction", "_LED/archiv", linkedLed, "it is a symbolic link", "_LED", nullptr},
        {"a_file", "_LED", [](const fs::path& root, const fs::path&) { std::ofstream(root / "_LED") << "x"; },
         "Cannot open folder", "_LED", nullptr},
        {"open_to_others", "_LED", [](const fs::path& root, const fs::path&) { MakeFolder(root / "_LED", 0777); },
         "it is open to other users (mode 0777)", "_LED",
         "Windows folders have no mode bits; the temporary folder's access is the user's"},
    };
}

class PrivatePathTest : public ScratchFolder, public ::testing::WithParamInterface<BelowRow> {};

TEST_P(PrivatePathTest, WalksOnlyThroughPrivateFolders)
{
    const BelowRow& row = GetParam();
    if (OnWindows() && row.posixOnly) GTEST_SKIP() << row.posixOnly;
    const common::CheckedFolder root = common::OpenPrivateTempRoot();
    ASSERT_TRUE(root) << root.error;
    const std::string rootName = common::PrivateTempRoot();
    const fs::path elsewhere = base_ / "elsewhere";
    row.prepare(PathOf(rootName), elsewhere);
    if (IsSkipped()) return;

    const std::string folder = rootName + "/" + row.folder;
    const common::CheckedFolder opened = common::OpenPrivatePath(folder, common::IfMissing::Create);
    if (row.fragment.empty()) {
        ASSERT_TRUE(opened) << opened.error;
        EXPECT_TRUE(fs::is_directory(PathOf(folder)));
        // The descriptor is the folder at the name: a file made through it appears there.
        const common::OwnedFd file(
            common::OpenAt(opened.fd.Get(), "probe.txt", common::kOpenWrite | common::kOpenCreate, 0600));
        ASSERT_TRUE(file.Valid()) << common::ErrorText(errno);
        EXPECT_TRUE(fs::exists(PathOf(folder) / "probe.txt"));
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error.find(row.fragment), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find("\"" + rootName + "/" + row.refusedAt + "\""), std::string::npos) << opened.error;
    if (fs::exists(elsewhere / "target")) {
        EXPECT_TRUE(fs::is_empty(elsewhere / "target")) << "nothing made where a link points";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrivatePathTest, ::testing::ValuesIn(BelowRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The files seam behaves the same on Linux and Windows where the program
// relies on it: UTF-8 names reach the disk unchanged, errors arrive as the
// same errno values and texts, links are not followed when asked, unnamed
// files vanish with their descriptor, and writes at an offset leave the
// file position alone.
#include "common/Files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/FileSystemError.h"
#include "common/OwnedFd.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
namespace common = zorvinka::common;
using common::OwnedFd;
using zorvinka::testfiles::OnWindows;
using zorvinka::testfiles::PathOf;
using zorvinka::testfiles::Utf8;

namespace {

const std::string kCzech = "Příliš žluťoučký kůň.txt";

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = zorvinka::testfiles::MakeScratchFolder("files-seam");
        folderFd_ =
            OwnedFd(common::OpenAt(common::kCurrentFolder, Utf8(folder_), common::kOpenRead | common::kOpenFolder));
        ASSERT_TRUE(folderFd_.Valid()) << common::ErrorText(errno);
    }
    void TearDown() override
    {
        folderFd_.Reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::set<std::string> Listing() const
    {
        std::vector<common::FolderEntry> entries;
        EXPECT_EQ(common::ListFolder(Utf8(folder_), entries), 0) << common::ErrorText(errno);
        std::set<std::string> names;
        for (const auto& entry : entries) names.insert(entry.name);
        return names;
    }

    OwnedFd Create(const std::string& name, unsigned extra = 0)
    {
        return OwnedFd(common::OpenAt(folderFd_.Get(), name,
                                      common::kOpenRead | common::kOpenWrite | common::kOpenCreate | extra, 0644));
    }

    fs::path folder_;
    OwnedFd folderFd_;
};

TEST_F(Files, CzechNameRoundTripsThroughTheSeam)
{
    {
        OwnedFd file = Create(kCzech, common::kOpenExclusive);
        ASSERT_TRUE(file.Valid()) << common::ErrorText(errno);
        ASSERT_EQ(common::WriteFd(file.Get(), "kůň", 5), 5);
    }
    // The name the system shows is the one we gave, read by another way too.
    EXPECT_EQ(Listing(), std::set<std::string>{kCzech});
    EXPECT_TRUE(fs::exists(folder_ / PathOf(kCzech)));
    {
        // Closed before the rename: Windows would not rename a file held open by another program.
        std::ifstream in(folder_ / PathOf(kCzech), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kůň");
    }

    common::FileStatus status;
    ASSERT_EQ(common::StatAt(folderFd_.Get(), kCzech, status, false), 0) << common::ErrorText(errno);
    EXPECT_EQ(status.kind, common::EntryKind::File);
    EXPECT_EQ(status.size, 5u);

    const std::string renamed = "Úpěl ďábelské ódy.txt";
    ASSERT_EQ(common::RenameAt(folderFd_.Get(), kCzech, renamed), 0) << common::ErrorText(errno);
    EXPECT_EQ(Listing(), std::set<std::string>{renamed});
    ASSERT_EQ(common::RemoveFileAt(folderFd_.Get(), renamed), 0) << common::ErrorText(errno);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(Files, FailuresArriveAsErrnoWithTheSameTexts)
{
    ASSERT_TRUE(Create("taken").Valid());
    fs::create_directory(folder_ / "folder");
    struct Case {
        const char* what;
        int result;
        int error;
    };
    std::vector<Case> cases;
    const auto run = [&](const char* what, int result) { cases.push_back({what, result, errno}); };
    run("exclusive on a taken name",
        common::OpenAt(folderFd_.Get(), "taken", common::kOpenWrite | common::kOpenCreate | common::kOpenExclusive));
    run("a missing file", common::OpenAt(folderFd_.Get(), "missing", common::kOpenRead));
    run("a file as a folder", common::OpenAt(folderFd_.Get(), "taken", common::kOpenRead | common::kOpenFolder));
    run("a folder made twice", common::MakeFolderAt(folderFd_.Get(), "folder", 0755));
    run("removing a missing file", common::RemoveFileAt(folderFd_.Get(), "missing"));
    const std::vector<std::pair<int, const char*>> expected = {
        {EEXIST, "File exists"}, {ENOENT, "No such file or directory"}, {ENOTDIR, "Not a directory"},
        {EEXIST, "File exists"}, {ENOENT, "No such file or directory"},
    };
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].result, -1);
        EXPECT_EQ(cases[i].error, expected[i].first) << common::ErrorText(cases[i].error);
        EXPECT_EQ(common::ErrorText(cases[i].error), expected[i].second);
    }
    EXPECT_EQ(common::ErrorText(EBUSY), "Device or resource busy");
    EXPECT_EQ(common::ErrorText(ENOSPC), "No space left on device");
}

// The kinds a user is told about; the ones no test can provoke (a full disk,
// a read-only file system) come only from their errno.
TEST(FileErrorKinds, FromTheErrnoOfTheFailure)
{
    using common::FileErrorKind;
    const std::vector<std::pair<int, FileErrorKind>> rows = {
        {ENOENT, FileErrorKind::NotFound},     {ENOTDIR, FileErrorKind::NotFound},
        {EACCES, FileErrorKind::AccessDenied}, {EPERM, FileErrorKind::AccessDenied},
        {EROFS, FileErrorKind::AccessDenied},  {ENOSPC, FileErrorKind::NoSpace},
        {EINVAL, FileErrorKind::InvalidName},  {ENAMETOOLONG, FileErrorKind::InvalidName},
        {EISDIR, FileErrorKind::NameTaken},    {EIO, FileErrorKind::Other},
        {EFBIG, FileErrorKind::Other},
    };
    for (const auto& [error, kind] : rows) {
        const common::FileSystemError e = common::FileSystemError::FromErrno("Cannot write", "/x/y", error);
        EXPECT_EQ(e.Kind(), kind) << common::ErrorText(error);
        EXPECT_EQ(std::string(e.what()), "Cannot write \"/x/y\": " + common::ErrorText(error));
    }
    EXPECT_EQ(common::FileSystemError("plain").Kind(), FileErrorKind::Other);
}

TEST_F(Files, LinkIsNotFollowedWhenAskedAndListsAsALink)
{
    fs::create_directory(folder_ / "target");
    std::string why;
    if (!zorvinka::testfiles::MakeFolderLink(folder_ / "link", folder_ / "target", why))
        GTEST_SKIP() << "no folder link here: " << why;
    errno = 0;
    EXPECT_EQ(common::OpenAt(folderFd_.Get(), "link", common::kOpenRead | common::kOpenFolder | common::kOpenNoFollow),
              -1);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << common::ErrorText(errno);
    OwnedFd followed(common::OpenAt(folderFd_.Get(), "link", common::kOpenRead | common::kOpenFolder));
    EXPECT_TRUE(followed.Valid()) << "followed when not asked otherwise: " << common::ErrorText(errno);

    common::FileStatus status;
    ASSERT_EQ(common::StatAt(folderFd_.Get(), "link", status, false), 0);
    EXPECT_EQ(status.kind, common::EntryKind::Link);
    ASSERT_EQ(common::StatAt(folderFd_.Get(), "link", status, true), 0);
    EXPECT_EQ(status.kind, common::EntryKind::Folder);

    std::vector<common::FolderEntry> entries;
    ASSERT_EQ(common::ListFolder(Utf8(folder_), entries), 0);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.kind, entry.name == "link" ? common::EntryKind::Link : common::EntryKind::Folder) << entry.name;
    }
    // Creating a folder at the link's name never goes through it.
    EXPECT_EQ(common::MakeFolderAt(folderFd_.Get(), "link", 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(fs::is_empty(folder_ / "target"));
}

TEST_F(Files, UnnamedFileHoldsDataAndVanishesWithItsDescriptor)
{
    {
        OwnedFd file(common::CreateUnnamedAt(folderFd_.Get(), 0600));
        ASSERT_TRUE(file.Valid()) << common::ErrorText(errno);
        const std::string data(100000, 'z');
        ASSERT_EQ(common::WriteFd(file.Get(), data.data(), data.size()), static_cast<long long>(data.size()));
        ASSERT_EQ(common::SeekFd(file.Get(), 0, SEEK_SET), 0);
        std::string back(data.size(), '\0');
        ASSERT_EQ(common::ReadFd(file.Get(), back.data(), back.size()), static_cast<long long>(back.size()));
        EXPECT_EQ(back, data);
        common::FileStatus status;
        ASSERT_EQ(common::StatFd(file.Get(), status), 0);
        EXPECT_EQ(status.size, data.size());
    }
    EXPECT_TRUE(Listing().empty());
}

TEST_F(Files, WritesAtAnOffsetLeaveThePositionAlone)
{
    OwnedFd file = Create("offsets.bin");
    ASSERT_TRUE(file.Valid()) << common::ErrorText(errno);
    ASSERT_EQ(common::WriteFd(file.Get(), "abcdef", 6), 6);
    ASSERT_EQ(common::WriteAtFd(file.Get(), "XY", 2, 1), 2);
    EXPECT_EQ(common::SeekFd(file.Get(), 0, SEEK_CUR), 6);
    char two[2] = {};
    ASSERT_EQ(common::ReadAtFd(file.Get(), two, 2, 4), 2);
    EXPECT_EQ(std::string(two, 2), "ef");
    EXPECT_EQ(common::SeekFd(file.Get(), 0, SEEK_CUR), 6);
    EXPECT_EQ(common::ReadAtFd(file.Get(), two, 2, 6), 0) << "at the end: nothing, no error";
    ASSERT_EQ(common::TruncateFd(file.Get(), 3), 0);
    EXPECT_EQ(common::SeekFd(file.Get(), 0, SEEK_CUR), 6);
    EXPECT_EQ(common::SeekFd(file.Get(), 0, SEEK_END), 3);
    ASSERT_EQ(common::SeekFd(file.Get(), 0, SEEK_SET), 0);
    char all[8] = {};
    EXPECT_EQ(common::ReadFd(file.Get(), all, sizeof all), 3);
    EXPECT_EQ(std::string(all, 3), "aXY");
    EXPECT_EQ(common::FlushFd(file.Get()), 0) << common::ErrorText(errno);
}

TEST_F(Files, RemoveTreeTakesEverythingBelowButNothingALinkPointsTo)
{
    fs::create_directories(folder_ / "tree" / "b" / "empty");
    std::ofstream(folder_ / "tree" / "b" / PathOf(kCzech)) << "x";
    std::ofstream(folder_ / "tree" / "top.txt") << "x";
    fs::create_directory(folder_ / "outside");
    std::ofstream(folder_ / "outside" / "keep.txt") << "keep";
    std::string why;
    const bool linked = zorvinka::testfiles::MakeFolderLink(folder_ / "tree" / "b" / "link", folder_ / "outside", why);

    EXPECT_EQ(common::RemoveTree(Utf8(folder_ / "tree")), 0) << common::ErrorText(errno);
    EXPECT_FALSE(fs::exists(folder_ / "tree"));
    EXPECT_TRUE(fs::exists(folder_ / "outside" / "keep.txt"));
    EXPECT_EQ(common::RemoveTree(Utf8(folder_ / "tree")), 0) << "nothing there is nothing to do";
    if (!linked) GTEST_SKIP() << "the tree had no link to pass by: " << why;
}

TEST_F(Files, HeldFolderCannotBeRenamedAway)
{
    if (!OnWindows()) GTEST_SKIP() << "Linux renames a held folder; its descriptor follows it, so no need to hold it";
    fs::create_directory(folder_ / "held");
    OwnedFd held(common::OpenAt(folderFd_.Get(), "held", common::kOpenRead | common::kOpenFolder));
    ASSERT_TRUE(held.Valid()) << common::ErrorText(errno);
    EXPECT_EQ(common::RenameAt(folderFd_.Get(), "held", "moved"), -1);
    EXPECT_EQ(errno, EBUSY) << common::ErrorText(errno);
    held.Reset();
    EXPECT_EQ(common::RenameAt(folderFd_.Get(), "held", "moved"), 0) << common::ErrorText(errno);
}

TEST_F(Files, DenyWritersRefusesAFileBeingWritten)
{
    if (!OnWindows()) GTEST_SKIP() << "Linux has no share modes: a file open for writing opens as usual";
    OwnedFd writer = Create("busy.txt");
    ASSERT_TRUE(writer.Valid());
    EXPECT_EQ(common::OpenAt(folderFd_.Get(), "busy.txt", common::kOpenRead | common::kOpenDenyWriters), -1);
    EXPECT_EQ(errno, EBUSY) << common::ErrorText(errno);
    writer.Reset();
    OwnedFd reader(common::OpenAt(folderFd_.Get(), "busy.txt", common::kOpenRead | common::kOpenDenyWriters));
    EXPECT_TRUE(reader.Valid()) << common::ErrorText(errno);
}

// Windows would write these names literally through the seam's "\\?\"
// paths, and Explorer could then neither open nor delete the file.
TEST_F(Files, NamesWindowsCannotShowAreRefusedThereOnly)
{
    struct Row {
        const char* name;
        bool posix;
        bool windows;
    };
    const Row rows[] = {
        {"zprava.txt", true, true},   {"CON", true, false},      {"con", true, false},
        {"nul.txt", true, false},     {"Com1.log", true, false}, {"LPT9", true, false},
        {"aux.tar.gz", true, false},  {"PRN ", true, false},     {"nul .txt", true, false},
        {"COM\xC2\xB9", true, false}, {"COM0", true, true},      {"COM10", true, true},
        {"CONSOLE.txt", true, true},  {"xcon", true, true},      {".con", true, true},
        {"zprava.", true, false},     {"zprava ", true, false},  {" zprava", true, true},
        {"a:b", true, false},         {"a\\b", true, false},     {"a?b", true, false},
        {"tab\tname", true, false},   {"a/b", false, false},     {"", false, false},
        {".", false, false},          {"..", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool usable = OnWindows() ? row.windows : row.posix;
        EXPECT_EQ(common::IsUsableFileName(row.name), usable);
        // Only the names one system takes and the other refuses say something
        // about the calls that make entries; to them a "\\" on Windows is a
        // path.
        if (row.posix == row.windows || (OnWindows() && std::string(row.name).find('\\') != std::string::npos))
            continue;
        const std::set<std::string> made = usable ? std::set<std::string>{row.name} : std::set<std::string>{};
        {
            OwnedFd file = Create(row.name, common::kOpenExclusive);
            const int error = errno;
            EXPECT_EQ(file.Valid(), usable) << common::ErrorText(error);
            if (!usable) {
                EXPECT_EQ(error, EINVAL) << common::ErrorText(error);
            }
        }
        EXPECT_EQ(Listing(), made);
        for (const std::string& name : Listing()) fs::remove(folder_ / PathOf(name));
        const int folder = common::MakeFolderAt(folderFd_.Get(), row.name, 0755);
        const int error = errno;
        EXPECT_EQ(folder, usable ? 0 : -1) << common::ErrorText(error);
        if (!usable) {
            EXPECT_EQ(error, EINVAL) << common::ErrorText(error);
        }
        EXPECT_EQ(Listing(), made);
        for (const std::string& name : Listing()) fs::remove(folder_ / PathOf(name));
    }
    // Nor does a finished file take such a name by a rename.
    ASSERT_TRUE(Create("hotovo.tmp").Valid());
    const int renamed = common::RenameAt(folderFd_.Get(), "hotovo.tmp", "nul.txt");
    const int error = errno;
    EXPECT_EQ(renamed, OnWindows() ? -1 : 0) << common::ErrorText(error);
    if (OnWindows()) {
        EXPECT_EQ(error, EINVAL) << common::ErrorText(error);
    }
    EXPECT_EQ(Listing(), std::set<std::string>{OnWindows() ? "hotovo.tmp" : "nul.txt"});
}

TEST(FilesPaths, AbsolutePathsStartAtARoot)
{
    struct Row {
        const char* path;
        bool posix;
        bool windows;
    };
    const Row rows[] = {
        {"/tmp/x", true, true},
        {"relative/x", false, false},
        {"", false, false},
        {"C:/Users/x", false, true},
        {"C:\\Users\\x", false, true},
        {"C:x", false, false},
        {"\\\\server\\share", false, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(common::IsAbsolutePath(row.path), OnWindows() ? row.windows : row.posix) << row.path;
    }
}

}  // namespace

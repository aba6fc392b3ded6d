// Received streams are spooled only in a private temporary folder of ours:
// with a link, someone else's folder or one open to others in its place the
// stream is refused unacknowledged with one diagnostic line, nothing lands in
// that folder, and once the folder is sound a new connection spools again.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "common/Diagnostics.h"
#include "common/PrivateTemp.h"
#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;
namespace fs = std::filesystem;
using namespace zorvinka::tether;

namespace {

// Plants the hostile folder at root and returns where a spool would land;
// nothing when this host cannot produce the case.
using Plant = std::function<std::optional<fs::path>(const fs::path& root, const fs::path& scratch)>;

struct HostileRow {
    const char* name;
    Plant plant;
    const char* fragment;
};

std::ostream& operator<<(std::ostream& o, const HostileRow& r) { return o << r.name; }

fs::path OpenFolder(const fs::path& p)
{
    fs::create_directory(p);
    ::chmod(p.c_str(), 0777);
    return p;
}

const HostileRow kRows[] = {
    {"link_to_an_open_folder",
     [](const fs::path& root, const fs::path& scratch) -> std::optional<fs::path> {
         const auto target = OpenFolder(scratch / "theirs");
         fs::create_directory_symlink(target, root);
         return target;
     },
     "it is a symbolic link"},
    {"open_to_others",
     [](const fs::path& root, const fs::path&) -> std::optional<fs::path> { return OpenFolder(root); },
     "it is open to other users (mode 0777)"},
    {"another_owner",
     [](const fs::path& root, const fs::path&) -> std::optional<fs::path> {
         // Closed to others as ours would be: only its owner is wrong.
         fs::create_directory(root);
         ::chmod(root.c_str(), 0700);
         // Only root can give a folder away; a developer's own user namespace
         // (scripts/netns-run.sh) maps no other uid either.
         if (::chown(root.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) return std::nullopt;
         return root;
     },
     "it belongs to another user"},
};

class SpoolFolderTest : public ::testing::TestWithParam<HostileRow> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tether-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        fs::create_directory(scratch_ / "tmp");
        // Before any manager thread exists: nothing reads the environment yet.
        ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
        zorvinka::common::SetDiagnosticSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    void TearDown() override
    {
        zorvinka::common::SetDiagnosticSink({});
        ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    std::vector<std::string> LinesAbout(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) found.push_back(l);
        return found;
    }

    fs::path scratch_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_P(SpoolFolderTest, HostilePrivateFolderRefusesTheStream)
{
    const fs::path root = zorvinka::common::PrivateTempRoot();
    const auto hostile = GetParam().plant(root, scratch_);
    if (!hostile)
        GTEST_SKIP() << "no other uid can own a folder here: the suite runs as uid " << ::geteuid()
                     << " (not root), so the refusal of someone else's folder is checked only where it runs as root";

    DiscoveryPort port;
    const auto tweak = [](TetheringSettings& s) {
        s.spoolThreshold = 64 << 10;
        s.spoolFolder.clear();
    };
    Partner a(port.Port(), "T", "1", "A", tweak), b(port.Port(), "T", "1", "B", tweak);
    const auto bProfile = PairAndLearn(a, b);
    const auto send = [&](const char* hint, TMemoryStream& s) {
        return a.OnGui([&] { return a.profile->Connect(bProfile) && a.profile->SendStream(bProfile, hint, s); });
    };

    TMemoryStream refused(RandomBytes(1 << 20));
    EXPECT_FALSE(send("refused", refused));
    EXPECT_TRUE(fs::is_empty(*hostile)) << "nothing may be written into " << *hostile;
    const auto lines = LinesAbout("\"" + root.string() + "\"");
    ASSERT_EQ(lines.size(), 1u) << "one diagnostic line for the refusal";
    EXPECT_EQ(lines[0].rfind("zorvinka tether: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().fragment), std::string::npos) << lines[0];

    // The user clears the way; the private folder is made afresh.
    fs::remove_all(root);
    TMemoryStream accepted(RandomBytes(1 << 20));
    EXPECT_TRUE(send("accepted", accepted));
    ASSERT_TRUE(b.received.WaitFor(1));
    EXPECT_EQ(b.received.Items()[0].hint, "accepted") << "the refused stream is never delivered";
    EXPECT_EQ(b.received.Items()[0].bytes, accepted.Bytes());
    struct stat st {};
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpoolFolderTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

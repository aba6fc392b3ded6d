// Path helpers: joining and splitting rows and mkdir -p; the rows that differ
// between the systems and the temporary folder are in posix/ and windows/.
#include "common/FileSystemError.h"
#include "common/Path.h"
#include "common/PathSyntax.h"
#include "PathRows.h"
#include "TempFolder.h"

using namespace zorvinka::ziptest;
using zorvinka::common::FileSystemError;

namespace {

class DoCombineTest : public ::testing::TestWithParam<CombineRow> {};

TEST_P(DoCombineTest, JoinsWithOneSeparator)
{
    const auto& r = GetParam();
    // The rows both systems share hold with the system's own separator.
    EXPECT_EQ(TPath::DoCombine(r.path1, r.path2, true), zorvinka::common::NativeSpelling(r.want));
}

INSTANTIATE_TEST_SUITE_P(Rows, DoCombineTest,
                         ::testing::Values(CombineRow{"/tmp/zorvinka-1000/", "_LED", "/tmp/zorvinka-1000/_LED"},
                                           CombineRow{"/tmp/x", "a.zip", "/tmp/x/a.zip"},
                                           CombineRow{"/tmp/x", "/abs/y", "/abs/y"}, CombineRow{"", "y", "y"},
                                           CombineRow{"/tmp/x", "", "/tmp/x"}, CombineRow{"/", "a", "/a"}));
INSTANTIATE_TEST_SUITE_P(SystemRows, DoCombineTest, ::testing::ValuesIn(SystemCombineRows()));

TEST(DoCombineValidation, NulRaisesOnlyWhenValidating)
{
    const std::string withNul("ab\0c", 4);
    EXPECT_THROW(TPath::DoCombine("/tmp", withNul, true), FileSystemError);
    EXPECT_THROW(TPath::DoCombine(withNul, "x", true), FileSystemError);
    EXPECT_NO_THROW(TPath::DoCombine("/tmp", withNul, false));
}

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, DirectoryAndProjectName)
{
    const auto& r = GetParam();
    EXPECT_EQ(TPath::GetDirectoryName(r.path), r.dir);
    EXPECT_EQ(TPath::GetFileNameWithoutExtension(r.path), r.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitTest,
                         ::testing::Values(SplitRow{"/data/Demo/Demo.opx", "/data/Demo", "Demo"},
                                           SplitRow{"/data/a.b.opx", "/data", "a.b"},
                                           SplitRow{"/data/noext", "/data", "noext"},
                                           SplitRow{"/data/.opx", "/data", ""}, SplitRow{"/Demo.opx", "/", "Demo"},
                                           SplitRow{"/data.d/name", "/data.d", "name"},
                                           SplitRow{"Demo.opx", "", "Demo"}));
INSTANTIATE_TEST_SUITE_P(SystemRows, SplitTest, ::testing::ValuesIn(SystemSplitRows()));

TEST_F(TempFolderTest, ForceDirectoriesFailsWhereAFileIsInTheWay)
{
    const std::string file = Dir() + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(ForceDirectories(file));
    EXPECT_FALSE(ForceDirectories(file + "/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

}  // namespace

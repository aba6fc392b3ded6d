#include "PathRows.h"

namespace zorvinka::ziptest {

std::vector<CombineRow> SystemCombineRows() { return {{"a\\", "b", "a\\/b"}}; }

std::vector<SplitRow> SystemSplitRows() { return {{"/a/b\\c.opx", "/a", "b\\c"}}; }

}  // namespace zorvinka::ziptest

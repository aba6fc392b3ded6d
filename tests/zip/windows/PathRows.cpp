#include "PathRows.h"

namespace zorvinka::ziptest {

std::vector<CombineRow> SystemCombineRows()
{
    return {
        {"a\\", "b", "a\\b"},
        {"C:/x", "a.zip", "C:\\x\\a.zip"},
        {"C:/x/", "a.zip", "C:\\x\\a.zip"},
        {"C:\\Users\\jan\\AppData\\Local\\Temp\\", "_LED", "C:\\Users\\jan\\AppData\\Local\\Temp\\_LED"},
        {"C:/x", "D:\\y", "D:\\y"},
        {"C:/x", "\\\\server\\share\\y", "\\\\server\\share\\y"},
        {"C:\\", "a", "C:\\a"},
    };
}

std::vector<SplitRow> SystemSplitRows()
{
    return {
        {"/a/b\\c.opx", "/a/b", "c"},
        {"C:/a", "C:/", "a"},
        {"C:\\data\\Demo.opx", "C:\\data", "Demo"},
        {"C:\\Demo.opx", "C:\\", "Demo"},
        {"\\\\server\\share\\Demo.opx", "\\\\server\\share", "Demo"},
        {"\\\\server\\share\\d\\Demo.opx", "\\\\server\\share\\d", "Demo"},
        {"C:/data/P\xC5\x99\xC3\xADli\xC5\xA1/\xC4\x8Ctvr\xC5\xA5.opx", "C:/data/P\xC5\x99\xC3\xADli\xC5\xA1",
         "\xC4\x8Ctvr\xC5\xA5"},
    };
}

}  // namespace zorvinka::ziptest

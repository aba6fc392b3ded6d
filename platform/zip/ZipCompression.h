// Public types of the archive writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class TZipCompression {
    zcStored,
    zcDeflate
};

namespace zorvinka::zip {

// Called while an entry's data is written: the entry's name and how many
// bytes of its file have been packed so far. Calls come from the packing
// threads, one at a time and in archive order.
using ZipProgressCallback = std::function<void(const std::string& entryName, std::uint64_t position)>;

// Figures of the whole archive: files and file bytes packed of the totals
// found when the folder was listed (a file that changes size since makes
// bytesDone differ from bytesTotal at the end).
struct ZipPackFigures {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};
// Called once with the totals before the first entry, then as entries are
// written, one call at a time. An exception thrown from it ends packing like
// a file that cannot be read: the entries written so far are finished into a
// complete archive and the exception passes on.
using ZipPackProgressCallback = std::function<void(const ZipPackFigures& figures)>;

struct ZipOptions {
    unsigned threads = 0;  // compression threads; 0 = one per core
    ZipPackProgressCallback packProgress;
};

}  // namespace zorvinka::zip

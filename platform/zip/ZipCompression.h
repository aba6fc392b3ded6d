// Public types of the archive writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class TZipCompression { zcStored, zcDeflate };

// Called while an entry's data is written: the entry's name and how many
// bytes of its file have been packed so far. Calls come from the packing
// threads, one at a time and in archive order.
using ZipProgressCallback = std::function<void(const std::string& EntryName, std::uint64_t Position)>;

struct ZipOptions {
    unsigned Threads = 0; // compression threads; 0 = one per core
};

// The archive reader: reads the central directory of an untrusted ZIP archive
// held in memory and decodes its entries, checking every size and CRC on the
// way. It writes nothing itself; the peer's installer turns the entries into
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvinka::zip {

// Any reason an archive is refused; what() is the one-line reason reported.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipLimits {
    std::uint64_t maxEntries = 1'000'000;
    // Bounds the sum of the declared sizes, so an archive cannot make us write
    // more than this whatever its entries claim.
    std::uint64_t maxTotalBytes = std::uint64_t{64} << 30;
    // Bounds the sum of the declared sizes against the archive's own size.
    // Projects of text, XML and data reach 20-50:1 as a whole; Deflate tops
    // out near 1032:1 and bombs sit just below (10 GB from 9.9 MB is 1011:1).
    // 200:1 leaves real projects a fourfold margin and lets an archive make
    // us write at most 200 times what was sent. The whole archive and not
    // each entry: a bomb split into many entries is caught all the same, and
    // one zero-filled file among real data is not refused.
    std::uint64_t maxRatio = 200;
    // An archive that unpacks to no more than this is not judged by its
    // ratio: a few tiny or zero-filled files can show any ratio (an empty
    // file is 0 bytes from 2), and writing them harms nothing.
    std::uint64_t ratioFloorBytes = std::uint64_t{16} << 20;
};

struct ZipEntry {
    // UTF-8, checked: relative, '/'-separated, no empty, "." or ".." parts.
    // A directory keeps its trailing '/' stripped and has isDirectory set.
    std::string name;
    bool isDirectory = false;
    bool executable = false;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t dataOffset = 0;
    // As stored: MS-DOS attribute bits in the low byte (ZipFormat.h).
    std::uint32_t externalAttributes = 0;
};

class ZipCatalog {
public:
    // Parses and checks the whole directory; throws ArchiveError.
    ZipCatalog(std::span<const std::uint8_t> archive, const ZipLimits& limits = {});

    const std::vector<ZipEntry>& Entries() const { return entries_; }

    // The sum of the entries' declared sizes; decoding never writes more.
    std::uint64_t TotalBytes() const { return totalBytes_; }

    // Receives the decoded bytes of an entry piece by piece; it throws to stop.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    // Decodes one entry into the sink; throws ArchiveError when the data does
    // not inflate to exactly the declared size or its CRC differs.
    void Decode(const ZipEntry& entry, const Sink& sink) const;

    // True when the bytes start like a ZIP archive (a local header, or the
    // end record of an empty one).
    static bool LooksLikeZip(std::span<const std::uint8_t> bytes);

private:
    std::span<const std::uint8_t> data_;
    std::vector<ZipEntry> entries_;
    std::uint64_t totalBytes_ = 0;
};

// Checks an entry name as stored in the archive and gives its UTF-8 form
// without a trailing '/'. utf8Flag is general purpose bit 11; without it the
// name is code page 437. Throws ArchiveError for names that could leave the
// destination folder or do not name a file portably.
std::string CheckedEntryName(std::string_view raw, bool utf8Flag, bool& isDirectory);

}  // namespace zorvinka::zip

// Compression of one entry at a time, on a worker thread: opens the file under
// a read lease, learns its facts, and hands its compressed data on in chunks.
// A file is never held whole in memory; each chunk is at most kChunkSize.
//
// Deflate is zlib's raw stream at the default level, windowBits -15,
// memLevel 8, default strategy, fed with Z_NO_FLUSH until the end, so the
// bytes equal a one-shot compression of the file whatever the read sizes.
#pragma once

#include "zip/DirectoryWalk.h"
#include "zip/ZipCompression.h"
#include "common/OwnedFd.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace zorvinka::zip {

struct DataChunk {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    std::uint64_t inputPosition = 0;  // file bytes consumed once this chunk is written
};

struct FileFacts {
    std::time_t modifiedTime = 0;
    unsigned mode = 0;                        // permission bits
    std::optional<std::uint32_t> attributes;  // the system's own bits (Windows)
    std::uint64_t size = 0;
    bool localZip64 = false;  // the local header needs the Zip64 extra
};

// Receives an entry's results; returning false from Chunk stops the work.
// Finished brings the last (possibly empty) piece of data with the totals,
// so that a small file is handed over in one step.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    virtual void Started(const FileFacts& facts) = 0;
    virtual bool Chunk(DataChunk&& chunk) = 0;
    virtual void Finished(DataChunk&& last, std::uint32_t crc, std::uint64_t compressedSize,
                          std::uint64_t uncompressedSize) = 0;
};

class EntryCompressor {
public:
    static constexpr std::size_t kReadSize = 256 * 1024;
    static constexpr std::size_t kChunkSize = 256 * 1024;

    EntryCompressor();
    ~EntryCompressor();
    EntryCompressor(const EntryCompressor&) = delete;
    EntryCompressor& operator=(const EntryCompressor&) = delete;

    // Raises FileSystemError naming file.fullPath on any failure.
    void Compress(const ListedFile& file, TZipCompression method, EntrySink& sink);

    // Whether the local header must be decided by a counting pass: only when
    // the compressed size could reach the Zip64 limit but the size does not.
    static bool NeedsCountingPass(std::uint64_t size);

    // The compressed size of the file at `fd`, which is then rewound.
    std::uint64_t CountCompressedSize(int fd, const std::string& fullPath);

private:
    std::size_t ReadSome(int fd, const std::string& fullPath);
    DataChunk TakeOutput(std::size_t used, std::uint64_t inputPosition);
    // A descriptor of `file`'s folder, kept while the following files share
    // it: opening by name there spares the kernel the walk of the whole path.
    int FolderOf(const ListedFile& file);

    z_stream stream_{};
    bool tryLease_;
    bool knownEnd_ = false;  // the file is leased: it ends at size_
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::vector<unsigned char> input_;
    std::unique_ptr<unsigned char[]> output_;
    std::string folder_;
    common::OwnedFd folderFd_;
};

}  // namespace zorvinka::zip

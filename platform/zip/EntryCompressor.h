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

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>
#include <zlib.h>

namespace zorvinka::zip {

struct DataChunk {
    std::unique_ptr<unsigned char[]> Data;
    std::size_t Size = 0;
    std::uint64_t InputPosition = 0;  // file bytes consumed once this chunk is written
};

struct FileFacts {
    std::time_t ModifiedTime = 0;
    mode_t Mode = 0;
    std::uint64_t Size = 0;
    bool LocalZip64 = false;  // the local header needs the Zip64 extra
};

// Receives an entry's results; returning false from Chunk stops the work.
// Finished brings the last (possibly empty) piece of data with the totals,
// so that a small file is handed over in one step.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    virtual void Started(const FileFacts& Facts) = 0;
    virtual bool Chunk(DataChunk&& Chunk) = 0;
    virtual void Finished(DataChunk&& Last, std::uint32_t Crc, std::uint64_t CompressedSize,
                          std::uint64_t UncompressedSize) = 0;
};

class EntryCompressor {
public:
    static constexpr std::size_t kReadSize = 256 * 1024;
    static constexpr std::size_t kChunkSize = 256 * 1024;

    EntryCompressor();
    ~EntryCompressor();
    EntryCompressor(const EntryCompressor&) = delete;
    EntryCompressor& operator=(const EntryCompressor&) = delete;

    // Raises FileSystemError naming File.FullPath on any failure.
    void Compress(const ListedFile& File, TZipCompression Method, EntrySink& Sink);

    // Whether the local header must be decided by a counting pass: only when
    // the compressed size could reach the Zip64 limit but the size does not.
    static bool NeedsCountingPass(std::uint64_t Size);

    // The compressed size of the file at Fd, which is then rewound.
    std::uint64_t CountCompressedSize(int Fd, const std::string& FullPath);

private:
    std::size_t ReadSome(int Fd, const std::string& FullPath);
    DataChunk TakeOutput(std::size_t Used, std::uint64_t InputPosition);
    // A descriptor of File's folder, kept while the following files share
    // it: opening by name there spares the kernel the walk of the whole path.
    int FolderOf(const ListedFile& File);

    z_stream FStream{};
    bool FTryLease;
    bool FKnownEnd = false;  // the file is leased: it ends at FSize
    std::uint64_t FSize = 0;
    std::uint64_t FPosition = 0;
    std::vector<unsigned char> FInput;
    std::unique_ptr<unsigned char[]> FOutput;
    std::string FFolder;
    int FFolderFd = -1;
};

}  // namespace zorvinka::zip

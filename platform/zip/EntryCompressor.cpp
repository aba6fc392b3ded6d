// Streaming raw Deflate of one file; the zlib state is reused across files
// (deflateReset) because most project files are tiny.
#include "zip/EntryCompressor.h"

#include "common/FileSystemError.h"
#include "zip/LeasedFile.h"
#include "zip/ZipFormat.h"
#include "zip/ZipRecords.h"
#include "common/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvinka::zip {

using common::FileSystemError;

namespace {

void CheckZ(int result, const std::string& fullPath)
{
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        throw FileSystemError("Cannot compress \"" + fullPath + "\": zlib error " + std::to_string(result));
}

}  // namespace

EntryCompressor::EntryCompressor()
    : tryLease_(LeasedFile::BreakSignalIsHarmless()), input_(kReadSize), output_(new unsigned char[kChunkSize])
{
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

EntryCompressor::~EntryCompressor() { deflateEnd(&stream_); }

int EntryCompressor::FolderOf(const ListedFile& file)
{
    if (file.nameOffset == 0) return common::kCurrentFolder;
    const std::string_view folder(file.fullPath.data(), file.nameOffset);
    if (folderFd_.Valid() && folder == folder_) return folderFd_.Get();
    folderFd_.Reset();
    folder_.assign(folder);
    folderFd_ =
        common::OwnedFd(common::OpenAt(common::kCurrentFolder, folder_, common::kOpenRead | common::kOpenFolder));
    return folderFd_.Get();
}

bool EntryCompressor::NeedsCountingPass(std::uint64_t size)
{
    // Same parameters as the real stream; deflateBound only looks at them.
    static const std::uint64_t threshold = [] {
        z_stream s{};
        deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Smallest size whose bound reaches the limit (the bound is monotonic).
        std::uint64_t lo = 0, hi = kZip32Limit;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            // uLong is 32 bits on Windows: a bound past 4 GiB wraps around
            // to less than the size itself.
            const uLong bound = deflateBound(&s, static_cast<uLong>(mid));
            if (bound >= kZip32Limit || bound < mid)
                hi = mid;
            else
                lo = mid + 1;
        }
        deflateEnd(&s);
        return lo;
    }();
    return size >= threshold && size < kZip32Limit;
}

std::size_t EntryCompressor::ReadSome(int fd, const std::string& fullPath)
{
    // Under a lease nobody can write the file, so its size is final and the
    // read that would only confirm the end is skipped (one syscall per file).
    if (knownEnd_ && position_ >= size_) return 0;
    const long long n = common::ReadFd(fd, input_.data(), input_.size());
    if (n < 0) throw FileSystemError::FromErrno("Cannot read file", fullPath, errno);
    position_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

DataChunk EntryCompressor::TakeOutput(std::size_t used, std::uint64_t inputPosition)
{
    DataChunk c;
    c.size = used;
    c.inputPosition = inputPosition;
    if (used == kChunkSize) {
        c.data = std::move(output_);
        output_.reset(new unsigned char[kChunkSize]);
    } else {
        // A partly filled buffer is copied, so a queue of small entries does
        // not pin a full chunk each.
        c.data.reset(new unsigned char[used ? used : 1]);
        std::memcpy(c.data.get(), output_.get(), used);
    }
    return c;
}

std::uint64_t EntryCompressor::CountCompressedSize(int fd, const std::string& fullPath)
{
    deflateReset(&stream_);
    std::uint64_t total = 0;
    while (true) {
        const std::size_t n = ReadSome(fd, fullPath);
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(n);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result;
        do {
            stream_.next_out = output_.get();
            stream_.avail_out = kChunkSize;
            result = deflate(&stream_, flush);
            CheckZ(result, fullPath);
            total += kChunkSize - stream_.avail_out;
        } while (stream_.avail_out == 0 || stream_.avail_in != 0);
        if (result == Z_STREAM_END) break;
    }
    if (common::SeekFd(fd, 0, SEEK_SET) != 0) throw FileSystemError::FromErrno("Cannot read file", fullPath, errno);
    position_ = 0;
    return total;
}

void EntryCompressor::Compress(const ListedFile& listed, TZipCompression method, EntrySink& sink)
{
    const std::string& fullPath = listed.fullPath;
    // Without a folder descriptor the full path still works.
    const int dirFd = FolderOf(listed);
    const bool relative = dirFd >= 0;
    LeasedFile file(relative ? dirFd : common::kCurrentFolder,
                    relative ? fullPath.c_str() + listed.nameOffset : fullPath.c_str(), fullPath, tryLease_);
    const int fd = file.Fd();
    common::FileStatus st;
    if (common::StatFd(fd, st) != 0) throw FileSystemError::FromErrno("Cannot examine file", fullPath, errno);
    if (st.kind != common::EntryKind::File)
        throw FileSystemError("Cannot pack \"" + fullPath + "\": it is no longer a regular file");
    if (st.size > (1 << 20)) file.ExpectSequentialReading();

    knownEnd_ = file.HasLease();
    size_ = st.size;
    position_ = 0;

    FileFacts facts;
    facts.modifiedTime = st.modified;
    facts.mode = st.mode;
    facts.attributes = st.attributes;
    facts.size = st.size;
    std::uint64_t expectedCompressed = facts.size;  // stored, and the bound below the limit
    if (method == TZipCompression::zcDeflate && NeedsCountingPass(facts.size))
        expectedCompressed = CountCompressedSize(fd, fullPath);
    facts.localZip64 = LocalHeaderNeedsZip64(facts.size, expectedCompressed);
    sink.Started(facts);

    std::uint32_t crc = crc32(0, nullptr, 0);
    std::uint64_t in = 0, out = 0;
    std::size_t used = 0;  // bytes in output_

    if (method == TZipCompression::zcStored) {
        while (const std::size_t n = ReadSome(fd, fullPath)) {
            crc = crc32(crc, input_.data(), static_cast<uInt>(n));
            in += n;
            std::size_t done = 0;
            while (done < n) {
                const std::size_t take = std::min(n - done, kChunkSize - used);
                std::memcpy(output_.get() + used, input_.data() + done, take);
                used += take;
                done += take;
                if (used == kChunkSize) {
                    out += used;
                    if (!sink.Chunk(TakeOutput(used, in - (n - done)))) return;
                    used = 0;
                }
            }
        }
        out += used;
        sink.Finished(TakeOutput(used, in), crc, out, in);
        return;
    }

    deflateReset(&stream_);
    while (true) {
        const std::size_t n = ReadSome(fd, fullPath);
        crc = crc32(crc, input_.data(), static_cast<uInt>(n));
        in += n;
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(n);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result;
        do {
            stream_.next_out = output_.get() + used;
            stream_.avail_out = static_cast<uInt>(kChunkSize - used);
            result = deflate(&stream_, flush);
            CheckZ(result, fullPath);
            used = kChunkSize - stream_.avail_out;
            if (used == kChunkSize) {
                out += used;
                if (!sink.Chunk(TakeOutput(used, in - stream_.avail_in))) return;
                used = 0;
            }
        } while (stream_.avail_in != 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        if (result == Z_STREAM_END) break;
    }
    out += used;
    sink.Finished(TakeOutput(used, in), crc, out, in);
}

}  // namespace zorvinka::zip

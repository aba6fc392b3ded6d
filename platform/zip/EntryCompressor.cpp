// Streaming raw Deflate of one file; the zlib state is reused across files
// (deflateReset) because most project files are tiny.
#include "zip/EntryCompressor.h"

#include "zip/FileSystemError.h"
#include "zip/LeasedFile.h"
#include "zip/ZipRecords.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvinka::zip {

namespace {

void CheckZ(int Result, const std::string& FullPath)
{
    if (Result != Z_OK && Result != Z_STREAM_END && Result != Z_BUF_ERROR)
        throw FileSystemError("Cannot compress \"" + FullPath + "\": zlib error " + std::to_string(Result));
}

}  // namespace

EntryCompressor::EntryCompressor()
    : FTryLease(LeasedFile::BreakSignalIsHarmless()), FInput(kReadSize), FOutput(new unsigned char[kChunkSize])
{
    if (deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

EntryCompressor::~EntryCompressor()
{
    deflateEnd(&FStream);
    if (FFolderFd >= 0) ::close(FFolderFd);
}

int EntryCompressor::FolderOf(const ListedFile& File)
{
    if (File.NameOffset == 0) return AT_FDCWD;
    const std::string_view Folder(File.FullPath.data(), File.NameOffset);
    if (FFolderFd >= 0 && Folder == FFolder) return FFolderFd;
    if (FFolderFd >= 0) ::close(FFolderFd);
    FFolder.assign(Folder);
    FFolderFd = ::open(FFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return FFolderFd;
}

bool EntryCompressor::NeedsCountingPass(std::uint64_t Size)
{
    // Same parameters as the real stream; deflateBound only looks at them.
    static const std::uint64_t Threshold = [] {
        z_stream S{};
        deflateInit2(&S, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Smallest size whose bound reaches the limit (the bound is monotonic).
        std::uint64_t Lo = 0, Hi = kZip32Limit;
        while (Lo < Hi) {
            const std::uint64_t Mid = Lo + (Hi - Lo) / 2;
            if (deflateBound(&S, Mid) >= kZip32Limit)
                Hi = Mid;
            else
                Lo = Mid + 1;
        }
        deflateEnd(&S);
        return Lo;
    }();
    return Size >= Threshold && Size < kZip32Limit;
}

std::size_t EntryCompressor::ReadSome(int Fd, const std::string& FullPath)
{
    // Under a lease nobody can write the file, so its size is final and the
    // read that would only confirm the end is skipped (one syscall per file).
    if (FKnownEnd && FPosition >= FSize) return 0;
    while (true) {
        const ssize_t N = ::read(Fd, FInput.data(), FInput.size());
        if (N >= 0) {
            FPosition += static_cast<std::uint64_t>(N);
            return static_cast<std::size_t>(N);
        }
        if (errno != EINTR) throw FileSystemError::FromErrno("Cannot read file", FullPath, errno);
    }
}

DataChunk EntryCompressor::TakeOutput(std::size_t Used, std::uint64_t InputPosition)
{
    DataChunk C;
    C.Size = Used;
    C.InputPosition = InputPosition;
    if (Used == kChunkSize) {
        C.Data = std::move(FOutput);
        FOutput.reset(new unsigned char[kChunkSize]);
    } else {
        // A partly filled buffer is copied, so a queue of small entries does
        // not pin a full chunk each.
        C.Data.reset(new unsigned char[Used ? Used : 1]);
        std::memcpy(C.Data.get(), FOutput.get(), Used);
    }
    return C;
}

std::uint64_t EntryCompressor::CountCompressedSize(int Fd, const std::string& FullPath)
{
    deflateReset(&FStream);
    std::uint64_t Total = 0;
    while (true) {
        const std::size_t N = ReadSome(Fd, FullPath);
        FStream.next_in = FInput.data();
        FStream.avail_in = static_cast<uInt>(N);
        const int Flush = N == 0 ? Z_FINISH : Z_NO_FLUSH;
        int Result;
        do {
            FStream.next_out = FOutput.get();
            FStream.avail_out = kChunkSize;
            Result = deflate(&FStream, Flush);
            CheckZ(Result, FullPath);
            Total += kChunkSize - FStream.avail_out;
        } while (FStream.avail_out == 0 || FStream.avail_in != 0);
        if (Result == Z_STREAM_END) break;
    }
    if (::lseek(Fd, 0, SEEK_SET) != 0) throw FileSystemError::FromErrno("Cannot read file", FullPath, errno);
    FPosition = 0;
    return Total;
}

void EntryCompressor::Compress(const ListedFile& Listed, TZipCompression Method, EntrySink& Sink)
{
    const std::string& FullPath = Listed.FullPath;
    // Without a folder descriptor the full path still works.
    const int DirFd = FolderOf(Listed);
    const bool Relative = DirFd != AT_FDCWD && DirFd >= 0;
    LeasedFile File(Relative ? DirFd : AT_FDCWD, Relative ? FullPath.c_str() + Listed.NameOffset : FullPath.c_str(),
                    FullPath, FTryLease);
    const int Fd = File.Fd();
    struct stat St {};
    if (::fstat(Fd, &St) != 0) throw FileSystemError::FromErrno("Cannot examine file", FullPath, errno);
    if (!S_ISREG(St.st_mode)) throw FileSystemError("Cannot pack \"" + FullPath + "\": it is no longer a regular file");
    if (St.st_size > (1 << 20)) ::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    FKnownEnd = File.HasLease();
    FSize = static_cast<std::uint64_t>(St.st_size);
    FPosition = 0;

    FileFacts Facts;
    Facts.ModifiedTime = St.st_mtime;
    Facts.Mode = St.st_mode;
    Facts.Size = static_cast<std::uint64_t>(St.st_size);
    std::uint64_t ExpectedCompressed = Facts.Size;  // stored, and the bound below the limit
    if (Method == TZipCompression::zcDeflate && NeedsCountingPass(Facts.Size))
        ExpectedCompressed = CountCompressedSize(Fd, FullPath);
    Facts.LocalZip64 = LocalHeaderNeedsZip64(Facts.Size, ExpectedCompressed);
    Sink.Started(Facts);

    std::uint32_t Crc = crc32(0, nullptr, 0);
    std::uint64_t In = 0, Out = 0;
    std::size_t Used = 0;  // bytes in FOutput

    if (Method == TZipCompression::zcStored) {
        while (const std::size_t N = ReadSome(Fd, FullPath)) {
            Crc = crc32(Crc, FInput.data(), static_cast<uInt>(N));
            In += N;
            std::size_t Done = 0;
            while (Done < N) {
                const std::size_t Take = std::min(N - Done, kChunkSize - Used);
                std::memcpy(FOutput.get() + Used, FInput.data() + Done, Take);
                Used += Take;
                Done += Take;
                if (Used == kChunkSize) {
                    Out += Used;
                    if (!Sink.Chunk(TakeOutput(Used, In - (N - Done)))) return;
                    Used = 0;
                }
            }
        }
        Out += Used;
        Sink.Finished(TakeOutput(Used, In), Crc, Out, In);
        return;
    }

    deflateReset(&FStream);
    while (true) {
        const std::size_t N = ReadSome(Fd, FullPath);
        Crc = crc32(Crc, FInput.data(), static_cast<uInt>(N));
        In += N;
        FStream.next_in = FInput.data();
        FStream.avail_in = static_cast<uInt>(N);
        const int Flush = N == 0 ? Z_FINISH : Z_NO_FLUSH;
        int Result;
        do {
            FStream.next_out = FOutput.get() + Used;
            FStream.avail_out = static_cast<uInt>(kChunkSize - Used);
            Result = deflate(&FStream, Flush);
            CheckZ(Result, FullPath);
            Used = kChunkSize - FStream.avail_out;
            if (Used == kChunkSize) {
                Out += Used;
                if (!Sink.Chunk(TakeOutput(Used, In - FStream.avail_in))) return;
                Used = 0;
            }
        } while (FStream.avail_in != 0 || (Flush == Z_FINISH && Result != Z_STREAM_END));
        if (Result == Z_STREAM_END) break;
    }
    Out += Used;
    Sink.Finished(TakeOutput(Used, In), Crc, Out, In);
}

}  // namespace zorvinka::zip

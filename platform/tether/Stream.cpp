// Memory and file streams. File streams use the files seam's descriptors
// with 64-bit offsets so files beyond 4 GiB work.
#include "tether/Stream.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Files.h"

namespace files = zorvinka::common;

// Implements the exact-read helper, an in-memory stream and a stream over a file descriptor. Each
// concrete stream keeps one position that Read, Write and Seek share and move, so a caller that
// has written and wants to read back must seek first. Failures come out as EStreamError, while the
// end of the data is a short or zero count from Read; ReadBuffer turns that into an error for
// callers that need a fixed number of bytes. Spool files come from CreateUnnamed, which bypasses
// the path constructor and wraps an already open descriptor.
TStream::~TStream() = default;

void TStream::ReadBuffer(void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        auto n = Read(p, count);
        // Zero means the end of the stream. The bytes read before it stay consumed, so the
        // position is not restored when this throws.
        if (n == 0) throw EStreamError("Stream read error");
        p += n;
        count -= n;
    }
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    // Seek may have left the position beyond the end; this test also keeps the subtraction below
    // from wrapping around.
    if (position_ >= bytes_.size()) return 0;
    auto n = std::min(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    // A position beyond the end first grows the vector, filling the gap with zeros. Without this
    // the unsigned subtraction on the next line would wrap around.
    if (position_ > bytes_.size()) bytes_.resize(position_);
    // Splits the write into bytes that overwrite and bytes that are appended. With 10 bytes
    // stored, position 8 and count 5, overlap is 2, the other 3 are appended, and the position
    // ends at 13.
    auto overlap = std::min(count, bytes_.size() - position_);
    if (overlap > 0) std::memcpy(bytes_.data() + position_, p, overlap);
    bytes_.insert(bytes_.end(), p + overlap, p + count);
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = origin == TSeekOrigin::Beginning ? 0
                        : origin == TSeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                         : static_cast<std::int64_t>(bytes_.size());
    auto target = base + offset;
    // Only negative targets are refused; a target past the end is kept, and the vector grows only
    // when something is written there.
    if (target < 0) throw EStreamError("Invalid stream position");
    position_ = static_cast<std::size_t>(target);
    return target;
}

void TMemoryStream::Clear()
{
    bytes_.clear();
    position_ = 0;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path)
{
    if (mode == TFileMode::OpenRead) {
        fd_ = files::OwnedFd(files::OpenAt(files::kCurrentFolder, path, files::kOpenRead));
        if (!fd_.Valid()) throw EStreamError("Cannot open file \"" + path + "\". " + files::ErrorText(errno));
    } else {
        fd_ = files::OwnedFd(
            files::OpenAt(files::kCurrentFolder, path,
                          files::kOpenRead | files::kOpenWrite | files::kOpenCreate | files::kOpenTruncate, 0666));
        if (!fd_.Valid()) throw EStreamError("Cannot create file \"" + path + "\". " + files::ErrorText(errno));
    }
}

std::unique_ptr<TFileStream> TFileStream::CreateUnnamed(int folderFd, const std::string& shown)
{
    int fd = files::CreateUnnamedAt(folderFd, 0600);
    // Only the answer "not supported" leads to the named fallback; other errors go straight to the
    // throw below. sodium_init gives a negative value on failure and may be called repeatedly.
    if (fd < 0 && errno == EOPNOTSUPP && sodium_init() >= 0) {
        // A file system without unnamed files: a named one, removed at once.
        // Exclusive and no-follow: a name someone else put there is never opened.
        for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
            std::uint64_t random = 0;
            randombytes_buf(&random, sizeof random);
            char name[32];
            // Six characters of prefix, 16 hex digits and the terminator make 23 bytes, which fit
            // in name.
            std::snprintf(name, sizeof name, "spool-%016llx", static_cast<unsigned long long>(random));
            fd = files::OpenAt(folderFd, name,
                               files::kOpenRead | files::kOpenWrite | files::kOpenCreate | files::kOpenExclusive |
                                   files::kOpenNoFollow,
                               0600);
            if (fd < 0) {
                // A taken name is worth another attempt with a new random number; any other error
                // would only repeat itself.
                if (errno != EEXIST) break;
            } else if (files::RemoveFileAt(folderFd, name) != 0) {
                // Closing the descriptor may change errno, so the removal's error is kept for the
                // message thrown below.
                const int err = errno;  // a file that keeps its name is not a spool
                files::CloseFd(fd);
                fd = -1;
                errno = err;
                break;
            }
        }
    }
    if (fd < 0) throw EStreamError("Cannot create a temporary file in \"" + shown + "\". " + files::ErrorText(errno));
    // The constructor is private, so std::make_unique could not reach it. The empty path makes
    // FileName() return an empty string for spool files.
    return std::unique_ptr<TFileStream>(new TFileStream(std::string(), fd));
}

TFileStream::~TFileStream() = default;

std::size_t TFileStream::Read(void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        auto n = files::ReadFd(fd_.Get(), p + done, count - done);
        if (n < 0) throw EStreamError("Stream read error: " + files::ErrorText(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        auto n = files::WriteFd(fd_.Get(), p + done, count - done);
        if (n < 0) throw EStreamError("Stream write error: " + files::ErrorText(errno));
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = origin == TSeekOrigin::Beginning ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
    auto r = files::SeekFd(fd_.Get(), offset, whence);
    if (r < 0) throw EStreamError("Invalid stream position");
    return r;
}

std::int64_t TFileStream::Size()
{
    auto here = files::SeekFd(fd_.Get(), 0, SEEK_CUR);
    auto end = files::SeekFd(fd_.Get(), 0, SEEK_END);
    files::SeekFd(fd_.Get(), here, SEEK_SET);
    if (end < 0) throw EStreamError("Cannot read stream size");
    return end;
}

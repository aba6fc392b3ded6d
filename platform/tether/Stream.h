// Byte streams the framework sends from and delivers into: an abstract
// stream, an in-memory one (received stream resources) and a file one
// (what an upload sends). Positions and sizes are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/OwnedFd.h"

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TSeekOrigin {
    Beginning,
    Current,
    End
};

class TStream {
public:
    virtual ~TStream();
    // Reads up to count bytes; fewer only at the end of the stream.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes or throws EStreamError.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size() = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Beginning); }
    // Read exactly count bytes or throw.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

    void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    void Clear();
    const std::uint8_t* Memory() const { return bytes_.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

enum class TFileMode {
    OpenRead,  // existing file, read only
    Create     // created anew (an existing file is emptied), read and write
};

class TFileStream : public TStream {
public:
    TFileStream(const std::string& path, TFileMode mode);
    ~TFileStream() override;
    // A read-write file without a name in the folder folderFd (an open
    // descriptor the caller checked; shown names it in errors): it
    // disappears with the stream, whatever happens to the process.
    static std::unique_ptr<TFileStream> CreateUnnamed(int folderFd, const std::string& shown);
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;

    const std::string& FileName() const { return path_; }

private:
    TFileStream(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    zorvinka::common::OwnedFd fd_;
};

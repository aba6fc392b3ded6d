// Where the archive's bytes go. The file is the real one; tests put a failing
// device in its place to reach the writer's error paths.
#pragma once

#include "common/OwnedFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvinka::zip {

class ArchiveOutput {
public:
    virtual ~ArchiveOutput() = default;
    // All raise FileSystemError naming the archive.
    virtual void WriteAt(std::uint64_t offset, const void* data, std::size_t size) = 0;
    virtual void Truncate(std::uint64_t size) = 0;
    virtual void Close() = 0;
};

class ArchiveFileOutput : public ArchiveOutput {
public:
    // Takes ownership of `fd`.
    ArchiveFileOutput(int fd, std::string fileName);
    ArchiveFileOutput(const ArchiveFileOutput&) = delete;
    ArchiveFileOutput& operator=(const ArchiveFileOutput&) = delete;

    void WriteAt(std::uint64_t offset, const void* data, std::size_t size) override;
    void Truncate(std::uint64_t size) override;
    void Close() override;

private:
    common::OwnedFd fd_;
    std::string fileName_;
};

}  // namespace zorvinka::zip

// Where the archive's bytes go. The file is the real one; tests put a failing
// device in its place to reach the writer's error paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvinka::zip {

class ArchiveOutput {
public:
    virtual ~ArchiveOutput() = default;
    // All raise FileSystemError naming the archive.
    virtual void WriteAt(std::uint64_t Offset, const void* Data, std::size_t Size) = 0;
    virtual void Truncate(std::uint64_t Size) = 0;
    virtual void Close() = 0;
};

class ArchiveFileOutput : public ArchiveOutput {
public:
    // Takes ownership of Fd.
    ArchiveFileOutput(int Fd, std::string FileName);
    ~ArchiveFileOutput() override;
    ArchiveFileOutput(const ArchiveFileOutput&) = delete;
    ArchiveFileOutput& operator=(const ArchiveFileOutput&) = delete;

    void WriteAt(std::uint64_t Offset, const void* Data, std::size_t Size) override;
    void Truncate(std::uint64_t Size) override;
    void Close() override;

private:
    int FFd;
    std::string FFileName;
};

}  // namespace zorvinka::zip

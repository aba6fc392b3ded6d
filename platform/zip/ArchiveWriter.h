// Writes the records of the archive in entry order through a buffer, writes
// back local headers of entries that were streamed, and can cut an unfinished
// entry off so that a failure still leaves a complete archive.
#pragma once

#include "zip/ArchiveOutput.h"
#include "zip/ZipRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvinka::zip {

class ArchiveWriter {
public:
    static constexpr std::size_t kBufferSize = 1 << 20;

    explicit ArchiveWriter(ArchiveOutput& output);

    // Writes `e`'s local header at the current position (e.headerOffset is set
    // here). headerIsFinal: CRC and sizes are already known and final.
    void BeginEntry(EntryRecord& e, bool headerIsFinal);
    void WriteData(const unsigned char* data, std::size_t size);
    // Completes the entry with its final CRC and sizes.
    void EndEntry(const EntryRecord& e);
    // Drops everything of the entry begun last.
    void AbandonEntry();
    // Central directory and end records; then the output is closed.
    void Finish();

    std::uint64_t EntryCount() const { return entryCount_; }

private:
    void Append(const void* data, std::size_t size);
    void Flush();

    ArchiveOutput& output_;
    std::vector<unsigned char> buffer_;
    std::uint64_t bufferOffset_ = 0;  // archive offset of buffer_[0]
    std::uint64_t entryStart_ = 0;
    bool inEntry_ = false;
    bool headerIsFinal_ = false;
    bool cutBack_ = false;  // something was written beyond the final end
    std::string central_;
    std::uint64_t entryCount_ = 0;
};

}  // namespace zorvinka::zip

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

    explicit ArchiveWriter(ArchiveOutput& Output);

    // Writes E's local header at the current position (E.HeaderOffset is set
    // here). HeaderIsFinal: CRC and sizes are already known and final.
    void BeginEntry(EntryRecord& E, bool HeaderIsFinal);
    void WriteData(const unsigned char* Data, std::size_t Size);
    // Completes the entry with its final CRC and sizes.
    void EndEntry(const EntryRecord& E);
    // Drops everything of the entry begun last.
    void AbandonEntry();
    // Central directory and end records; then the output is closed.
    void Finish();

    std::uint64_t EntryCount() const { return FEntryCount; }

private:
    void Append(const void* Data, std::size_t Size);
    void Flush();

    ArchiveOutput& FOutput;
    std::vector<unsigned char> FBuffer;
    std::uint64_t FBufferOffset = 0;  // archive offset of FBuffer[0]
    std::uint64_t FEntryStart = 0;
    bool FInEntry = false;
    bool FHeaderIsFinal = false;
    bool FCutBack = false;  // something was written beyond the final end
    std::string FCentral;
    std::uint64_t FEntryCount = 0;
};

}  // namespace zorvinka::zip

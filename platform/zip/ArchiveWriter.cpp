// Record output with one large buffer: tiny entries cost no syscall each.
#include "zip/ArchiveWriter.h"

#include <cstring>

namespace zorvinka::zip {

ArchiveWriter::ArchiveWriter(ArchiveOutput& Output) : FOutput(Output) { FBuffer.reserve(kBufferSize); }

void ArchiveWriter::Flush()
{
    if (FBuffer.empty()) return;
    FOutput.WriteAt(FBufferOffset, FBuffer.data(), FBuffer.size());
    FBufferOffset += FBuffer.size();
    FBuffer.clear();
}

void ArchiveWriter::Append(const void* Data, std::size_t Size)
{
    if (FBuffer.size() + Size > kBufferSize) Flush();
    if (Size >= kBufferSize) {
        FOutput.WriteAt(FBufferOffset, Data, Size);
        FBufferOffset += Size;
        return;
    }
    const auto* P = static_cast<const unsigned char*>(Data);
    FBuffer.insert(FBuffer.end(), P, P + Size);
}

void ArchiveWriter::BeginEntry(EntryRecord& E, bool HeaderIsFinal)
{
    FEntryStart = FBufferOffset + FBuffer.size();
    E.HeaderOffset = FEntryStart;
    FInEntry = true;
    FHeaderIsFinal = HeaderIsFinal;
    const std::string Header = LocalHeader(E);
    Append(Header.data(), Header.size());
}

void ArchiveWriter::WriteData(const unsigned char* Data, std::size_t Size) { Append(Data, Size); }

void ArchiveWriter::EndEntry(const EntryRecord& E)
{
    if (!FHeaderIsFinal) {
        // Same length as the header written first: the name and the Zip64
        // decision do not change, only CRC and sizes.
        const std::string Header = LocalHeader(E);
        if (E.HeaderOffset >= FBufferOffset) {
            std::memcpy(FBuffer.data() + (E.HeaderOffset - FBufferOffset), Header.data(), Header.size());
        } else {
            Flush();
            FOutput.WriteAt(E.HeaderOffset, Header.data(), Header.size());
        }
    }
    FCentral += CentralHeader(E);
    ++FEntryCount;
    FInEntry = false;
}

void ArchiveWriter::AbandonEntry()
{
    if (!FInEntry) return;
    FInEntry = false;
    if (FEntryStart >= FBufferOffset) {
        FBuffer.resize(FEntryStart - FBufferOffset);
    } else {
        FBuffer.clear();
        FBufferOffset = FEntryStart;
        FCutBack = true;
    }
}

void ArchiveWriter::Finish()
{
    AbandonEntry();
    const std::uint64_t CentralOffset = FBufferOffset + FBuffer.size();
    Append(FCentral.data(), FCentral.size());
    const std::string End = EndRecords(FEntryCount, CentralOffset, FCentral.size());
    Append(End.data(), End.size());
    Flush();
    if (FCutBack) FOutput.Truncate(FBufferOffset);
    FOutput.Close();
}

}  // namespace zorvinka::zip

// Record output with one large buffer: tiny entries cost no syscall each.
#include "zip/ArchiveWriter.h"

#include <cstring>

namespace zorvinka::zip {

// Collects headers, data and end records in a buffer holding the archive's tail, so the current
// position is bufferOffset_ plus the buffered size. Each entry runs BeginEntry, WriteData, then
// EndEntry or AbandonEntry; central records gather in memory until Finish writes them behind the
// last entry.
ArchiveWriter::ArchiveWriter(ArchiveOutput& output) : output_(output) { buffer_.reserve(kBufferSize); }

void ArchiveWriter::Flush()
{
    if (buffer_.empty()) return;
    output_.WriteAt(bufferOffset_, buffer_.data(), buffer_.size());
    bufferOffset_ += buffer_.size();
    buffer_.clear();
}

void ArchiveWriter::Append(const void* data, std::size_t size)
{
    if (buffer_.size() + size > kBufferSize) Flush();
    // The buffer is empty here, flushed just above if it held anything, so writing directly keeps
    // the order.
    if (size >= kBufferSize) {
        output_.WriteAt(bufferOffset_, data, size);
        bufferOffset_ += size;
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
}

void ArchiveWriter::BeginEntry(EntryRecord& e, bool headerIsFinal)
{
    entryStart_ = bufferOffset_ + buffer_.size();
    e.headerOffset = entryStart_;
    inEntry_ = true;
    headerIsFinal_ = headerIsFinal;
    const std::string header = LocalHeader(e);
    Append(header.data(), header.size());
}

void ArchiveWriter::WriteData(const unsigned char* data, std::size_t size) { Append(data, size); }

void ArchiveWriter::EndEntry(const EntryRecord& e)
{
    if (!headerIsFinal_) {
        // Same length as the header written first: the name and the Zip64
        // decision do not change, only CRC and sizes.
        const std::string header = LocalHeader(e);
        // Append never splits a piece, so the header lies either wholly in the buffer or wholly in
        // the output.
        if (e.headerOffset >= bufferOffset_) {
            std::memcpy(buffer_.data() + (e.headerOffset - bufferOffset_), header.data(), header.size());
        } else {
            Flush();
            output_.WriteAt(e.headerOffset, header.data(), header.size());
        }
    }
    central_ += CentralHeader(e);
    ++entryCount_;
    inEntry_ = false;
}

void ArchiveWriter::AbandonEntry()
{
    if (!inEntry_) return;
    inEntry_ = false;
    if (entryStart_ >= bufferOffset_) {
        buffer_.resize(entryStart_ - bufferOffset_);
    } else {
        // Part of the entry is already written: the position moves back to its start, and later
        // records overwrite it.
        buffer_.clear();
        bufferOffset_ = entryStart_;
        cutBack_ = true;
    }
}

void ArchiveWriter::Finish()
{
    AbandonEntry();
    const std::uint64_t centralOffset = bufferOffset_ + buffer_.size();
    Append(central_.data(), central_.size());
    const std::string end = EndRecords(entryCount_, centralOffset, central_.size());
    Append(end.data(), end.size());
    Flush();
    // Only after the flush is bufferOffset_ the final end; shorter records would otherwise leave
    // bytes of the abandoned entry behind them.
    if (cutBack_) output_.Truncate(bufferOffset_);
    output_.Close();
}

}  // namespace zorvinka::zip

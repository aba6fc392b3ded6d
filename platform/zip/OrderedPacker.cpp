// Ordered commit of entries compressed on several threads.
#include "zip/OrderedPacker.h"

#include "zip/FileSystemError.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <thread>

namespace zorvinka::zip {

// Per entry, on the thread compressing it.
class OrderedPacker::Sink : public EntrySink {
public:
    Sink(OrderedPacker& Owner, std::size_t Index) : P(Owner), FIndex(Index) {}

    bool Writing() const { return FWriting; }

    void Started(const FileFacts& Facts) override
    {
        std::lock_guard Lock(P.FMutex);
        P.FSlots[FIndex].Facts = Facts;
        FFacts = Facts;
    }

    bool Chunk(DataChunk&& Chunk) override
    {
        if (!FWriting) {
            std::unique_lock Lock(P.FMutex);
            Slot& S = P.FSlots[FIndex];
            const std::size_t Cost = Chunk.Size + kChunkOverhead;
            ++P.FWaiting;
            P.FRoom.wait(Lock, [&] {
                return P.FStop || (FIndex == P.FHead && !P.FWriterBusy) || P.FQueued + Cost <= kQueueBudget;
            });
            --P.FWaiting;
            if (P.FStop) return false;
            if (!P.TryTakeWriter(FIndex)) {
                S.Chunks.push_back(std::move(Chunk));
                S.QueuedCost += Cost;
                P.FQueued += Cost;
                return true;
            }
            // Our turn: what was queued goes out first, then we write as we go.
            std::vector<DataChunk> Queued;
            Queued.swap(S.Chunks);
            P.Release(S.QueuedCost);
            S.QueuedCost = 0;
            Lock.unlock();
            FWriting = true;
            P.WriteHeader(FIndex, FFacts, nullptr);
            for (const DataChunk& C : Queued) P.WriteChunk(C);
        }
        P.WriteChunk(Chunk);
        return true;
    }

    void Finished(DataChunk&& Last, std::uint32_t Crc, std::uint64_t CompressedSize,
                  std::uint64_t UncompressedSize) override
    {
        if (FWriting) {
            P.WriteChunk(Last);
            P.EndEntry(FIndex, Crc, CompressedSize, UncompressedSize);
            std::unique_lock Lock(P.FMutex);
            P.FSlots[FIndex] = Slot{};
            P.FSlots[FIndex].What = State::Done;
            ++P.FHead;
            P.Drain(Lock);
            return;
        }
        std::unique_lock Lock(P.FMutex);
        Slot& S = P.FSlots[FIndex];
        const std::size_t Cost = Last.Size + kChunkOverhead;
        S.Chunks.push_back(std::move(Last));
        S.QueuedCost += Cost;
        P.FQueued += Cost;  // a final piece may exceed the budget by one chunk
        S.Crc = Crc;
        S.CompressedSize = CompressedSize;
        S.UncompressedSize = UncompressedSize;
        S.What = State::Done;
        if (P.TryTakeWriter(FIndex)) P.Drain(Lock);
    }

private:
    OrderedPacker& P;
    std::size_t FIndex;
    FileFacts FFacts;
    bool FWriting = false;  // we hold the writer role for our entry
};

OrderedPacker::OrderedPacker(const std::vector<ListedFile>& Files, TZipCompression Method,
                             const ZipProgressCallback& ZipProgress, ArchiveWriter& Writer,
                             const ZipPackProgressCallback& PackProgress, ZipPackFigures Totals)
    : FFiles(Files), FMethod(Method), FZipProgress(ZipProgress), FPackProgress(PackProgress), FFigures(Totals),
      FWriter(Writer), FSlots(Files.size())
{}

bool OrderedPacker::TryTakeWriter(std::size_t Index)
{
    if (Index != FHead || FWriterBusy || FStop) return false;
    FWriterBusy = true;
    return true;
}

void OrderedPacker::Release(std::size_t Cost)
{
    FQueued -= std::min(Cost, FQueued);
    if (FWaiting) FRoom.notify_all();
}

void OrderedPacker::Fail(std::exception_ptr Error)
{
    if (!FFailure) FFailure = std::move(Error);
    FStop = true;
    FRoom.notify_all();
}

void OrderedPacker::WriteHeader(std::size_t Index, const FileFacts& Facts, const Slot* Final)
{
    const ListedFile& File = FFiles[Index];
    FCurrent = EntryRecord{};
    FCurrent.Name = ToValidUtf8(File.EntryName);
    FCurrent.Method = FMethod == TZipCompression::zcDeflate ? 8 : 0;
    DosDateTime(Facts.ModifiedTime, FCurrent.DosDate, FCurrent.DosTime);
    FCurrent.ExternalAttributes = DosAttributes(Facts.Mode, File.EntryName);
    FCurrent.LocalZip64 = Facts.LocalZip64;
    if (Final) {
        // Complete before its turn (most small files): the header goes out
        // final and needs no write-back.
        FCurrent.Crc = Final->Crc;
        FCurrent.CompressedSize = Final->CompressedSize;
        FCurrent.UncompressedSize = Final->UncompressedSize;
    }
    FWriter.BeginEntry(FCurrent, Final != nullptr);
}

void OrderedPacker::WriteChunk(const DataChunk& Chunk)
{
    FWriter.WriteData(Chunk.Data.get(), Chunk.Size);
    if (FZipProgress) FZipProgress(FCurrent.Name, Chunk.InputPosition);
    if (FPackProgress) {
        ZipPackFigures Now = FFigures;
        Now.BytesDone += Chunk.InputPosition;
        FPackProgress(Now);
    }
}

void OrderedPacker::EndEntry(std::size_t Index, std::uint32_t Crc, std::uint64_t CompressedSize,
                             std::uint64_t UncompressedSize)
{
    FCurrent.Crc = Crc;
    FCurrent.CompressedSize = CompressedSize;
    FCurrent.UncompressedSize = UncompressedSize;
    // The header was laid out from the size seen at opening; a file that
    // grew or shrank across the Zip64 limit since cannot be described by it.
    if (LocalHeaderNeedsZip64(UncompressedSize, CompressedSize) != FCurrent.LocalZip64)
        throw FileSystemError("Cannot pack file \"" + FFiles[Index].FullPath +
                              "\": it changed while it was being read");
    FWriter.EndEntry(FCurrent);
    ++FFigures.FilesDone;
    FFigures.BytesDone += UncompressedSize;
    if (FPackProgress) FPackProgress(FFigures);
}

void OrderedPacker::Drain(std::unique_lock<std::mutex>& Lock)
{
    while (!FStop && FHead < FSlots.size()) {
        Slot& S = FSlots[FHead];
        if (S.What == State::Failed) {
            Fail(S.Error);
            break;
        }
        if (S.What != State::Done) break;  // its own thread takes over when it next reports
        Slot Entry = std::move(S);
        S = Slot{};
        S.What = State::Done;
        const std::size_t Index = FHead;
        Lock.unlock();
        try {
            WriteHeader(Index, Entry.Facts, &Entry);
            for (const DataChunk& C : Entry.Chunks) WriteChunk(C);
            EndEntry(Index, Entry.Crc, Entry.CompressedSize, Entry.UncompressedSize);
        } catch (...) {
            Lock.lock();
            Fail(std::current_exception());
            break;
        }
        Entry.Chunks.clear();
        Lock.lock();
        Release(Entry.QueuedCost);
        ++FHead;
    }
    FWriterBusy = false;
    if (FWaiting) FRoom.notify_all();
}

void OrderedPacker::Work()
{
    EntryCompressor Compressor;
    while (true) {
        std::size_t Index;
        {
            std::unique_lock Lock(FMutex);
            if (FStop || FNextIndex >= FSlots.size()) return;
            // Opening a new file (and taking its lease) only pays when its
            // data could be queued.
            ++FWaiting;
            FRoom.wait(Lock, [&] { return FStop || FNextIndex == FHead || FQueued < kQueueBudget; });
            --FWaiting;
            if (FStop || FNextIndex >= FSlots.size()) return;
            Index = FNextIndex++;
            FSlots[Index].What = State::Working;
        }
        Sink EntrySink(*this, Index);
        try {
            Compressor.Compress(FFiles[Index], FMethod, EntrySink);
        } catch (...) {
            std::unique_lock Lock(FMutex);
            if (EntrySink.Writing()) {
                // Our entry is the one being written: the failure is now.
                Fail(std::current_exception());
            } else {
                Slot& S = FSlots[Index];
                S.What = State::Failed;
                S.Error = std::current_exception();
                Release(S.QueuedCost);
                S.Chunks.clear();
                if (TryTakeWriter(Index)) Drain(Lock);
            }
        }
    }
}

void OrderedPacker::Run(unsigned Threads)
{
    if (Threads == 0) Threads = std::max(1u, std::thread::hardware_concurrency());
    Threads = static_cast<unsigned>(std::min<std::size_t>(Threads, std::max<std::size_t>(FSlots.size(), 1)));
    std::vector<std::thread> Helpers;
    try {
        for (unsigned I = 1; I < Threads; ++I)
            Helpers.emplace_back([this] {
                try {
                    Work();
                } catch (...) {
                    std::lock_guard Lock(FMutex);
                    Fail(std::current_exception());
                }
            });
        Work();
    } catch (...) {
        std::lock_guard Lock(FMutex);
        Fail(std::current_exception());
    }
    for (auto& T : Helpers) T.join();
    if (FFailure) std::rethrow_exception(FFailure);
}

}  // namespace zorvinka::zip

// Ordered commit of entries compressed on several threads.
#include "zip/OrderedPacker.h"

#include "common/FileSystemError.h"
#include "zip/ZipFormat.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <thread>

namespace zorvinka::zip {

using common::FileSystemError;

// Per entry, on the thread compressing it.
class OrderedPacker::Sink : public EntrySink {
public:
    Sink(OrderedPacker& owner, std::size_t index) : owner_(owner), index_(index) {}

    bool Writing() const { return writing_; }

    void Started(const FileFacts& facts) override
    {
        std::lock_guard lock(owner_.mutex_);
        owner_.slots_[index_].facts = facts;
        facts_ = facts;
    }

    bool Chunk(DataChunk&& chunk) override
    {
        if (!writing_) {
            std::unique_lock lock(owner_.mutex_);
            Slot& s = owner_.slots_[index_];
            const std::size_t cost = chunk.size + kChunkOverhead;
            ++owner_.waiting_;
            owner_.room_.wait(lock, [&] {
                return owner_.stop_ || (index_ == owner_.head_ && !owner_.writerBusy_) ||
                       owner_.queued_ + cost <= kQueueBudget;
            });
            --owner_.waiting_;
            if (owner_.stop_) return false;
            if (!owner_.TryTakeWriter(index_)) {
                s.chunks.push_back(std::move(chunk));
                s.queuedCost += cost;
                owner_.queued_ += cost;
                return true;
            }
            // Our turn: what was queued goes out first, then we write as we go.
            std::vector<DataChunk> queued;
            queued.swap(s.chunks);
            owner_.Release(s.queuedCost);
            s.queuedCost = 0;
            lock.unlock();
            writing_ = true;
            owner_.WriteHeader(index_, facts_, nullptr);
            for (const DataChunk& c : queued) owner_.WriteChunk(c);
        }
        owner_.WriteChunk(chunk);
        return true;
    }

    void Finished(DataChunk&& last, std::uint32_t crc, std::uint64_t compressedSize,
                  std::uint64_t uncompressedSize) override
    {
        if (writing_) {
            owner_.WriteChunk(last);
            owner_.EndEntry(index_, crc, compressedSize, uncompressedSize);
            std::unique_lock lock(owner_.mutex_);
            owner_.slots_[index_] = Slot{};
            owner_.slots_[index_].what = State::Done;
            ++owner_.head_;
            owner_.Drain(lock);
            return;
        }
        std::unique_lock lock(owner_.mutex_);
        Slot& s = owner_.slots_[index_];
        const std::size_t cost = last.size + kChunkOverhead;
        s.chunks.push_back(std::move(last));
        s.queuedCost += cost;
        owner_.queued_ += cost;  // a final piece may exceed the budget by one chunk
        s.crc = crc;
        s.compressedSize = compressedSize;
        s.uncompressedSize = uncompressedSize;
        s.what = State::Done;
        if (owner_.TryTakeWriter(index_)) owner_.Drain(lock);
    }

private:
    OrderedPacker& owner_;
    std::size_t index_;
    FileFacts facts_;
    bool writing_ = false;  // we hold the writer role for our entry
};

OrderedPacker::OrderedPacker(const std::vector<ListedFile>& files, TZipCompression method,
                             const ZipProgressCallback& zipProgress, ArchiveWriter& writer,
                             const ZipPackProgressCallback& packProgress, ZipPackFigures totals)
    : files_(files), method_(method), zipProgress_(zipProgress), packProgress_(packProgress), figures_(totals),
      writer_(writer), slots_(files.size())
{}

bool OrderedPacker::TryTakeWriter(std::size_t index)
{
    if (index != head_ || writerBusy_ || stop_) return false;
    writerBusy_ = true;
    return true;
}

void OrderedPacker::Release(std::size_t cost)
{
    queued_ -= std::min(cost, queued_);
    if (waiting_) room_.notify_all();
}

void OrderedPacker::Fail(std::exception_ptr error)
{
    if (!failure_) failure_ = std::move(error);
    stop_ = true;
    room_.notify_all();
}

void OrderedPacker::WriteHeader(std::size_t index, const FileFacts& facts, const Slot* final)
{
    const ListedFile& file = files_[index];
    current_ = EntryRecord{};
    current_.name = ToValidUtf8(file.entryName);
    current_.method = method_ == TZipCompression::zcDeflate ? kMethodDeflated : kMethodStored;
    DosDateTime(facts.modifiedTime, current_.dosDate, current_.dosTime);
    current_.externalAttributes = ExternalAttributes(facts.attributes, facts.mode, file.entryName);
    current_.localZip64 = facts.localZip64;
    if (final) {
        // Complete before its turn (most small files): the header goes out
        // final and needs no write-back.
        current_.crc = final->crc;
        current_.compressedSize = final->compressedSize;
        current_.uncompressedSize = final->uncompressedSize;
    }
    writer_.BeginEntry(current_, final != nullptr);
}

void OrderedPacker::WriteChunk(const DataChunk& chunk)
{
    writer_.WriteData(chunk.data.get(), chunk.size);
    if (zipProgress_) zipProgress_(current_.name, chunk.inputPosition);
    if (packProgress_) {
        ZipPackFigures now = figures_;
        now.bytesDone += chunk.inputPosition;
        packProgress_(now);
    }
}

void OrderedPacker::EndEntry(std::size_t index, std::uint32_t crc, std::uint64_t compressedSize,
                             std::uint64_t uncompressedSize)
{
    current_.crc = crc;
    current_.compressedSize = compressedSize;
    current_.uncompressedSize = uncompressedSize;
    // The header was laid out from the size seen at opening; a file that
    // grew or shrank across the Zip64 limit since cannot be described by it.
    if (LocalHeaderNeedsZip64(uncompressedSize, compressedSize) != current_.localZip64)
        throw FileSystemError("Cannot pack file \"" + files_[index].fullPath +
                              "\": it changed while it was being read");
    writer_.EndEntry(current_);
    ++figures_.filesDone;
    figures_.bytesDone += uncompressedSize;
    if (packProgress_) packProgress_(figures_);
}

void OrderedPacker::Drain(std::unique_lock<std::mutex>& lock)
{
    while (!stop_ && head_ < slots_.size()) {
        Slot& s = slots_[head_];
        if (s.what == State::Failed) {
            Fail(s.error);
            break;
        }
        if (s.what != State::Done) break;  // its own thread takes over when it next reports
        Slot entry = std::move(s);
        s = Slot{};
        s.what = State::Done;
        const std::size_t index = head_;
        lock.unlock();
        try {
            WriteHeader(index, entry.facts, &entry);
            for (const DataChunk& c : entry.chunks) WriteChunk(c);
            EndEntry(index, entry.crc, entry.compressedSize, entry.uncompressedSize);
        } catch (...) {
            lock.lock();
            Fail(std::current_exception());
            break;
        }
        entry.chunks.clear();
        lock.lock();
        Release(entry.queuedCost);
        ++head_;
    }
    writerBusy_ = false;
    if (waiting_) room_.notify_all();
}

void OrderedPacker::Work()
{
    EntryCompressor compressor;
    while (true) {
        std::size_t index;
        {
            std::unique_lock lock(mutex_);
            if (stop_ || nextIndex_ >= slots_.size()) return;
            // Opening a new file (and taking its lease) only pays when its
            // data could be queued.
            ++waiting_;
            room_.wait(lock, [&] { return stop_ || nextIndex_ == head_ || queued_ < kQueueBudget; });
            --waiting_;
            if (stop_ || nextIndex_ >= slots_.size()) return;
            index = nextIndex_++;
            slots_[index].what = State::Working;
        }
        Sink entrySink(*this, index);
        try {
            compressor.Compress(files_[index], method_, entrySink);
        } catch (...) {
            std::unique_lock lock(mutex_);
            if (entrySink.Writing()) {
                // Our entry is the one being written: the failure is now.
                Fail(std::current_exception());
            } else {
                Slot& s = slots_[index];
                s.what = State::Failed;
                s.error = std::current_exception();
                Release(s.queuedCost);
                s.chunks.clear();
                if (TryTakeWriter(index)) Drain(lock);
            }
        }
    }
}

void OrderedPacker::Run(unsigned threads)
{
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(slots_.size(), 1)));
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back([this] {
                try {
                    Work();
                } catch (...) {
                    std::lock_guard lock(mutex_);
                    Fail(std::current_exception());
                }
            });
        Work();
    } catch (...) {
        std::lock_guard lock(mutex_);
        Fail(std::current_exception());
    }
    for (auto& t : helpers) t.join();
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace zorvinka::zip

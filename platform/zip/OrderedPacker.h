// Compresses the listed files on several threads, one file per task, and
// writes them to the archive strictly in list order. Each file is one zlib
// stream made by one thread, so the bytes do not depend on the thread count.
//
// There is no separate writer thread: the thread that compresses the entry
// next in line writes it itself, straight to the archive as it goes, and then
// writes the entries after it that are already complete. Other threads queue
// their compressed data in memory until their entry's turn. That spares a
// thread hand-over per file, which dominates with many tiny files.
//
// Memory bound: queued data is limited to kQueueBudget (32 MiB, counting
// kChunkOverhead per chunk), plus at most one final chunk per thread; a
// thread whose data does not fit waits until its entry is next in line, when
// it writes directly. The entry being written is never queued, so a large
// file streams through one 256 KiB chunk. Each thread holds 256 KiB of input,
// a 256 KiB chunk and about 270 KiB of zlib state; the archive writer
// buffers 1 MiB. Total: about 33 MiB + 1 MiB per
// thread + the central directory and file list (about 150 bytes per file
// plus its name). Measured peak RSS: 40-50 MiB on 2 cores.
#pragma once

#include "zip/ArchiveWriter.h"
#include "zip/DirectoryWalk.h"
#include "zip/EntryCompressor.h"
#include "zip/ZipCompression.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

namespace zorvinka::zip {

class OrderedPacker {
public:
    static constexpr std::size_t kQueueBudget = 32u << 20;
    static constexpr std::size_t kChunkOverhead = 64;

    // zipProgress is called by whichever thread writes, one call at a time,
    // in archive order.
    // packProgress (may be empty) gets the whole archive's figures, starting
    // from totals.
    OrderedPacker(const std::vector<ListedFile>& files, TZipCompression method, const ZipProgressCallback& zipProgress,
                  ArchiveWriter& writer, const ZipPackProgressCallback& packProgress = {}, ZipPackFigures totals = {});
    OrderedPacker(const OrderedPacker&) = delete;
    OrderedPacker& operator=(const OrderedPacker&) = delete;

    // Uses `threads` threads, the caller's included (0: one per core). Returns
    // when every entry is written; otherwise rethrows the first failure in
    // list order, with the failed entry still open in the writer.
    void Run(unsigned threads);

private:
    enum class State {
        Pending,
        Working,
        Done,
        Failed
    };
    struct Slot {
        State what = State::Pending;
        FileFacts facts;
        std::vector<DataChunk> chunks;
        std::size_t queuedCost = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        std::exception_ptr error;
    };
    class Sink;

    void Work();
    // The writer role: held by at most one thread; the mutex is not held
    // while writing.
    bool TryTakeWriter(std::size_t index);
    void WriteHeader(std::size_t index, const FileFacts& facts, const Slot* final);
    void WriteChunk(const DataChunk& chunk);
    void EndEntry(std::size_t index, std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t uncompressedSize);
    // Writes complete entries from the head on, then gives the role up.
    // Called with the lock held and the role taken.
    void Drain(std::unique_lock<std::mutex>& lock);
    void Fail(std::exception_ptr error);  // with the lock held
    void Release(std::size_t cost);       // with the lock held

    const std::vector<ListedFile>& files_;
    const TZipCompression method_;
    const ZipProgressCallback& zipProgress_;
    const ZipPackProgressCallback packProgress_;
    ZipPackFigures figures_;  // writer role only
    ArchiveWriter& writer_;
    EntryRecord current_;  // the entry being written (writer role only)

    std::mutex mutex_;
    std::condition_variable room_;  // queue space or the writer role came free
    std::size_t waiting_ = 0;
    std::vector<Slot> slots_;
    std::size_t nextIndex_ = 0;
    std::size_t head_ = 0;  // next entry to write
    bool writerBusy_ = false;
    std::size_t queued_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

}  // namespace zorvinka::zip

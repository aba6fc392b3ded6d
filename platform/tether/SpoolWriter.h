// Writes a received stream into its unnamed spool file on a thread of its
// own, so that receiving and decrypting the next records overlaps with the
// file system's work. A few fixed buffers bound the memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "Stream.h"

namespace tether {

class SpoolWriter {
public:
    SpoolWriter(std::unique_ptr<TStream> file, std::size_t bufferSize, std::size_t buffers = 4);
    ~SpoolWriter();
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;

    // Copies bytes (at most bufferSize) for writing; throws the error of an
    // earlier write that failed.
    void Append(std::span<const std::uint8_t> bytes);
    // Waits until everything is written and hands the file back; throws if
    // any write failed.
    std::unique_ptr<TStream> Finish();

private:
    struct Piece {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
    };
    void Run();
    void Stop();

    std::unique_ptr<TStream> file_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Piece> free_, full_;
    bool stopping_ = false;
    bool writing_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace tether

/*
 * Writes spooled data to a stream on a thread of its own, so the caller of Append only copies
 * bytes. A fixed set of buffers circulates: Append fills a free one and queues it, Run writes it
 * out and returns it. Finish waits for the queue to drain before it stops the thread and hands the
 * stream back, whereas Stop alone abandons what is queued. A write error is kept and rethrown to
 * the caller.
 */
#include "SpoolWriter.h"

#include <cstring>
#include <stdexcept>

namespace tether {

SpoolWriter::SpoolWriter(std::unique_ptr<TStream> file, std::size_t bufferSize, std::size_t buffers)
    : file_(std::move(file))
{
    for (std::size_t i = 0; i < buffers; ++i) free_.push_back({std::vector<std::uint8_t>(bufferSize), 0});
    thread_ = std::thread([this] { Run(); });
}

SpoolWriter::~SpoolWriter() { Stop(); }

void SpoolWriter::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SpoolWriter::Append(std::span<const std::uint8_t> bytes)
{
    std::unique_lock lock(mutex_);
    // Waits when every buffer is in use, which bounds memory if the disk is slower than the
    // source.
    cv_.wait(lock, [&] { return error_ || !free_.empty(); });
    if (error_) std::rethrow_exception(error_);
    auto piece = std::move(free_.front());
    free_.pop_front();
    if (bytes.size() > piece.bytes.size()) throw std::length_error("spool piece too large");
    std::memcpy(piece.bytes.data(), bytes.data(), bytes.size());
    piece.size = bytes.size();
    full_.push_back(std::move(piece));
    lock.unlock();
    cv_.notify_all();
}

std::unique_ptr<TStream> SpoolWriter::Finish()
{
    {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough, as the last piece may still be in the middle of its write.
        cv_.wait(lock, [&] { return error_ || (full_.empty() && !writing_); });
    }
    Stop();
    if (error_) std::rethrow_exception(error_);
    return std::move(file_);
}

void SpoolWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || (!full_.empty() && !error_); });
        if (stopping_) return;
        auto piece = std::move(full_.front());
        full_.pop_front();
        writing_ = true;
        // Unlocked during the write so that Append can go on filling other buffers.
        lock.unlock();
        std::exception_ptr error;
        try {
            file_->WriteBuffer(piece.bytes.data(), piece.size);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        if (error) error_ = error;
        free_.push_back(std::move(piece));
        cv_.notify_all();
    }
}

}  // namespace tether

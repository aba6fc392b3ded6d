// The receiving half of a profile connection. The connection's reader takes
// each resource whole, verifies it and acknowledges it, then queues it; a
// second thread hands the queued resources to the handler one at a time, in
// order. Reading never waits for the GUI thread, so a partner's sends finish
// even while our own GUI thread is blocked sending to that partner. The
// queue is bounded in count and memory: large streams go to unnamed files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tether/internal/Channel.h"
#include "tether/LinkLog.h"
#include "tether/TRemoteResource.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

struct IncomingLimits {
    std::uint64_t maxResource = 0;
    std::uint64_t maxDataValue = 0;
    std::uint64_t spoolThreshold = 0;
    std::string spoolFolder;  // empty: the user's private temporary folder
    std::size_t queueLimit = 1;
    std::uint64_t queueMemory = 0;
    LinkLog log;
};

struct ReceivedResource {
    TRemoteResourceType type = TRemoteResourceType::Data;
    std::string hint;
    TResourceValue value;
    std::uint64_t memory = 0;  // bytes it holds in memory while queued
};

class ReceiveQueue {
public:
    ReceiveQueue(std::size_t limit, std::uint64_t memory) : limit_(limit), memoryLimit_(memory) {}

    // Would memory more bytes fit now, next to what is queued?
    bool FitsInMemory(std::uint64_t memory) const EXCLUDES(mutex_);
    // Reader: waits for a free place (and memory bytes); false once closed.
    bool Reserve(std::uint64_t memory) EXCLUDES(mutex_);
    void Push(ReceivedResource resource) EXCLUDES(mutex_);
    void FinishReading() EXCLUDES(mutex_);
    // Deliverer: the next resource; nothing once reading finished and all
    // were taken, or once closed.
    std::optional<ReceivedResource> Pop() EXCLUDES(mutex_);
    // The handler is done with a resource Pop gave: its place is free.
    void Release(std::uint64_t memory) EXCLUDES(mutex_);
    // Drops what is queued and lets both sides go.
    void Close() EXCLUDES(mutex_);

private:
    const std::size_t limit_;
    const std::uint64_t memoryLimit_;
    // A leaf; a spool file it drops closes after it is let go.
    mutable Mutex mutex_;
    std::condition_variable cv_;
    std::deque<ReceivedResource> queue_ GUARDED_BY(mutex_);
    std::size_t places_ GUARDED_BY(mutex_) = 0;  // reserved: queued, being read or being handled
    std::uint64_t memory_ GUARDED_BY(mutex_) = 0;
    bool reading_ GUARDED_BY(mutex_) = true;
    bool closed_ GUARDED_BY(mutex_) = false;
};

// Reads resources from channel until it ends, acknowledging each complete
// one and queueing it. Returns when the connection ends, a rule is broken
// or the queue is closed; then the queue is finished.
void ReadResources(Channel& channel, const IncomingLimits& limits, ReceiveQueue& queue);

}  // namespace zorvinka::tether

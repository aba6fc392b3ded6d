#include "tether/internal/IncomingResources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Files.h"
#include "common/PrivateTemp.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

bool ReceiveQueue::FitsInMemory(std::uint64_t memory) const
{
    MutexLock lock(mutex_);
    return memory_ + memory <= memoryLimit_;
}

bool ReceiveQueue::Reserve(std::uint64_t memory)
{
    MutexLock lock(mutex_);
    // An empty queue always takes one resource, whatever its size.
    while (!(closed_ || places_ == 0 || (places_ < limit_ && memory_ + memory <= memoryLimit_))) lock.Wait(cv_);
    if (closed_) return false;
    ++places_;
    memory_ += memory;
    return true;
}

void ReceiveQueue::Push(ReceivedResource resource)
{
    {
        MutexLock lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(resource));
    }
    cv_.notify_all();
}

void ReceiveQueue::FinishReading()
{
    {
        MutexLock lock(mutex_);
        reading_ = false;
    }
    cv_.notify_all();
}

std::optional<ReceivedResource> ReceiveQueue::Pop()
{
    MutexLock lock(mutex_);
    while (!(closed_ || !queue_.empty() || !reading_)) lock.Wait(cv_);
    if (closed_ || queue_.empty()) return std::nullopt;
    auto r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

void ReceiveQueue::Release(std::uint64_t memory)
{
    {
        MutexLock lock(mutex_);
        if (places_ > 0) --places_;
        memory_ -= std::min(memory, memory_);
    }
    cv_.notify_all();
}

void ReceiveQueue::Close()
{
    std::deque<ReceivedResource> dropped;
    {
        MutexLock lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    cv_.notify_all();
    // Spool files close here, outside the lock.
}

namespace {

// An unnamed file for a received stream of size bytes, or null after one
// diagnostic line that says why there is none. A configured folder is used
// as given; the private temporary folder only once it passed its checks.
std::unique_ptr<TStream> CreateSpoolFile(const IncomingLimits& limits, std::uint64_t size)
{
    common::CheckedFolder folder;
    std::string shown = limits.spoolFolder;
    if (shown.empty()) {
        folder = common::OpenPrivateTempRoot();
        shown = common::PrivateTempRoot();
    } else {
        folder.fd =
            common::OwnedFd(common::OpenAt(common::kCurrentFolder, shown, common::kOpenRead | common::kOpenFolder));
        if (!folder) {
            const int err = errno;
            folder.error = "Cannot open folder \"" + shown + "\": " + common::ErrorText(err);
        }
    }
    try {
        if (folder) return TFileStream::CreateUnnamed(folder.fd.Get(), shown);
    } catch (const EStreamError& e) {
        folder.error = e.what();
    }
    limits.log.Warning("received stream of " + std::to_string(size) +
                       " bytes refused, connection closed: " + folder.error);
    return nullptr;
}

// Frees a reserved place unless the resource made it into the queue.
struct Reservation {
    ReceiveQueue& queue;
    std::uint64_t memory;
    bool held = true;
    ~Reservation()
    {
        if (held) queue.Release(memory);
    }
};

// The chunks of one resource, into the stream or data.
void ReadChunks(Channel& channel, const ResourceBeginMessage& begin, TStream* stream, Bytes& data)
{
    for (std::uint64_t got = 0; got < begin.size;) {
        auto c = channel.ReceiveSealed();
        if (c.type != FrameType::ResourceChunk || c.body.empty() || c.body.size() > begin.size - got)
            throw ProtocolError("bad resource chunk");
        // The frame limit leaves room for the other messages; a chunk keeps to its own.
        if (c.body.size() > kMaxChunkBody)
            throw ProtocolError("a resource chunk of " + std::to_string(c.body.size()) + " bytes, more than " +
                                std::to_string(kMaxChunkBody));
        // A failed spool write (a full disk) ends the connection
        // unacknowledged; the unnamed file goes with the stream.
        if (stream)
            stream->WriteBuffer(c.body.data(), c.body.size());
        else
            data.insert(data.end(), c.body.begin(), c.body.end());
        got += c.body.size();
    }
}

TResourceValue ValueOf(ValueKind kind, const Bytes& data, std::unique_ptr<TStream> stream)
{
    switch (kind) {
    case ValueKind::String:
        return TResourceValue::FromString(std::string(data.begin(), data.end()));
    case ValueKind::Integer:
        return TResourceValue::FromInteger(DecodeIntegerValue(data));
    case ValueKind::Boolean:
        return TResourceValue::FromBoolean(DecodeBooleanValue(data));
    case ValueKind::Stream:
        break;
    }
    return TResourceValue::FromStream(std::move(stream));
}

// One resource, from its beginning: queued once complete, verified and
// acknowledged. False when reading must stop without an error (the queue
// closed, or no spool file could be made).
bool ReadResource(Channel& channel, const IncomingLimits& limits, ReceiveQueue& queue, std::uint32_t expected,
                  bool& inResource)
{
    auto f = channel.ReceiveSealed();
    if (f.type != FrameType::ResourceBegin) throw ProtocolError("expected a resource");
    auto begin = DecodeResourceBegin(f.body);
    inResource = true;
    if (begin.sequence != expected) throw ProtocolError("resource out of sequence");
    const bool isStream = begin.kind == ValueKind::Stream;
    if (begin.size > (isStream ? limits.maxResource : limits.maxDataValue)) throw ProtocolError("resource too large");

    const bool spool = isStream && (begin.size > limits.spoolThreshold || !queue.FitsInMemory(begin.size));
    const std::uint64_t memory = spool ? 0 : begin.size;
    if (!queue.Reserve(memory)) return false;
    Reservation reservation{queue, memory};

    std::unique_ptr<TStream> stream;
    Bytes data;
    if (spool) {
        // Not acknowledged: the sender learns of it from the closed connection.
        stream = CreateSpoolFile(limits, begin.size);
        if (!stream) return false;
    } else if (isStream) {
        auto m = std::make_unique<TMemoryStream>();
        m->Reserve(static_cast<std::size_t>(begin.size));
        stream = std::move(m);
    } else {
        data.reserve(static_cast<std::size_t>(begin.size));
    }
    ReadChunks(channel, begin, stream.get(), data);
    TResourceValue value = ValueOf(begin.kind, data, std::move(stream));
    // Complete and verified: acknowledged before any handler sees it.
    channel.SendSealed(FrameType::ResourceAck, EncodeU32(begin.sequence));
    inResource = false;
    reservation.held = false;
    queue.Push({isStream ? TRemoteResourceType::Stream : TRemoteResourceType::Data, std::move(begin.hint),
                std::move(value), memory});
    return true;
}

}  // namespace

void ReadResources(Channel& channel, const IncomingLimits& limits, ReceiveQueue& queue)
{
    bool inResource = false;
    try {
        for (std::uint32_t expected = 1; ReadResource(channel, limits, queue, expected, inResource); ++expected) {}
    } catch (const EStreamError& e) {
        limits.log.Warning(std::string("a received stream could not be stored; its connection is "
                                       "closed without an acknowledgement: ") +
                           e.what());
    } catch (const ChannelError& e) {
        // Between resources, either side may end the connection at will.
        if (inResource || !e.Ended())
            limits.log.Throttled("incoming.read", TLogLevel::Warning,
                                 std::string("an incoming connection ended") +
                                     (inResource ? " in the middle of a resource: " : ": ") + e.what());
    } catch (const std::exception& e) {
        limits.log.Throttled("incoming.read", TLogLevel::Warning,
                             std::string("closed an incoming connection: ") + e.what());
    }
    channel.Close();
    queue.FinishReading();
}

}  // namespace zorvinka::tether

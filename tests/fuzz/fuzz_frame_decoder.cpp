// The frame decoder on an arbitrary byte stream cut at arbitrary points, and
// every message decoder on the bodies it hands out. Only ProtocolError may
// leave the code under test; every frame must be the next piece of the
// stream; whatever a decoder accepts must encode back to the same bytes.
//
// Input: flags (1) | repeated: chunk length (1) | chunk
//   flags bit 0: start with the sealed limits (body + tag);
//         bit 1: switch to the sealed limits after the first frame, as a
//                connection does when its handshake ends;
//         bit 2: receive through WritableTail/Commit instead of Feed.
#include "tether/internal/WireFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zorvinka::tether;

namespace {

[[noreturn]] void FailCheck(const char* what)
{
    std::fprintf(stderr, "fuzz_frame_decoder: %s\n", what);
    std::abort();
}

template <class Decode, class Encode>
void RoundTrip(const char* name, std::span<const std::uint8_t> body, Decode decode, Encode encode)
{
    try {
        const auto value = decode(body);
        const Bytes again = encode(value);
        if (!std::equal(again.begin(), again.end(), body.begin(), body.end())) FailCheck(name);
    } catch (const ProtocolError&) {}
}

void DecodeEverything(std::span<const std::uint8_t> body)
{
    try {
        const HelloMessage hello = DecodeHello(body);
        // Other versions are read only up to the version byte.
        if (hello.version == kProtocolVersion && EncodeHello(hello) != Bytes(body.begin(), body.end()))
            FailCheck("hello does not encode back to its bytes");
    } catch (const ProtocolError&) {}
    RoundTrip("refuse", body, DecodeRefuse, EncodeRefuse);
    RoundTrip("profile list", body, DecodeProfileList, EncodeProfileList);
    RoundTrip("connect profile", body, DecodeConnectProfile, EncodeConnectProfile);
    RoundTrip("resource begin", body, DecodeResourceBegin, EncodeResourceBegin);
    RoundTrip("integer value", body, DecodeIntegerValue, EncodeIntegerValue);
    RoundTrip("Boolean value", body, DecodeBooleanValue, [](bool v) { return EncodeU8(v ? 1 : 0); });
    RoundTrip("u8", body, DecodeU8, EncodeU8);
    RoundTrip("u32", body, DecodeU32, EncodeU32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    bool sealed = flags & 1;
    const bool sealAfterFirst = flags & 2;
    const bool direct = flags & 4;
    auto maxBody = [&] { return sealed ? kMaxSealedBody : kMaxPlainBody; };
    auto tagSize = [&] { return sealed ? kTagSize : 0; };

    FrameDecoder decoder(maxBody(), tagSize());
    Bytes stream;           // everything received so far
    std::size_t taken = 0;  // of it, handed out as frames
    std::size_t frames = 0;
    std::size_t at = 1;
    try {
        while (at < size) {
            const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
            std::span<const std::uint8_t> chunk(data + at + 1, n);
            at += 1 + n;
            if (direct) {
                auto tail = decoder.WritableTail(n);
                if (tail.size() < n) FailCheck("WritableTail gave less than asked");
                if (n > 0) std::memcpy(tail.data(), chunk.data(), n);
                decoder.Commit(n);
            } else {
                decoder.Feed(chunk);
            }
            stream.insert(stream.end(), chunk.begin(), chunk.end());

            while (auto frame = decoder.Next()) {
                const std::size_t length = frame->body.size();
                if (frame->header.size() != kFrameHeaderSize ||
                    frame->header.data() + kFrameHeaderSize != frame->body.data())
                    FailCheck("header and body are not adjacent");
                if (taken + kFrameHeaderSize + length > stream.size() ||
                    !std::equal(frame->header.begin(), frame->header.end(), stream.begin() + taken) ||
                    !std::equal(frame->body.begin(), frame->body.end(), stream.begin() + taken + kFrameHeaderSize))
                    FailCheck("frame is not the next piece of the stream");
                if (frame->header[4] != static_cast<std::uint8_t>(frame->type) || !IsKnownFrameType(frame->header[4]))
                    FailCheck("frame type differs from its header");
                if (length < tagSize() || length - tagSize() > maxBody()) FailCheck("frame outside the limits");
                taken += kFrameHeaderSize + length;
                DecodeEverything(frame->body.first(length - tagSize()));
                if (++frames == 1 && sealAfterFirst) {
                    sealed = true;
                    decoder.SetLimits(maxBody(), tagSize());
                }
            }
            if (decoder.Buffered() != stream.size() - taken) FailCheck("buffered bytes lost or invented");
            // What waits is at most one frame the limits allow.
            if (decoder.Buffered() >= kFrameHeaderSize + maxBody() + tagSize()) FailCheck("decoder holds too much");
        }
    } catch (const ProtocolError&) {
        // The connection is dropped; nothing more is read from it.
    }
    return 0;
}

// The pairing exchange and the channel handshake, either role, against a
// counterpart whose messages the input replaces, corrupts, cuts or replays.
// Whatever arrives, the exchange under test must never throw, must stay
// failed once failed, and may succeed only when every message it got was the
// honest counterpart's own and both hold the same PIN or pairing key; it
// then agrees with the counterpart on the keys. An untouched run with
// matching secrets must not fail.
//
// Input: setup (1) | up to 6 deliveries: op (1) | length (1) | bytes
//   setup bit 0: channel handshake (else pairing); bit 1: we respond;
//         bit 2: the counterpart has another PIN / pairing key;
//         bit 3: we offer AES-GCM; bit 4: the counterpart offers it;
//         bit 5: the counterpart names other ids.
//   op bits 0-2: the counterpart's next message 0 as it is, 1 XOR the bytes,
//         3 cut to `length` bytes, 4 followed by the bytes; 2 the bytes alone;
//         5 the abort byte; 6 our own last message back; 7 an empty message.
//   op bit 3: call Start() on our side again first.
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/PairingExchange.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace zorvinka::tether::crypto;
using zorvinka::tether::Bytes;

namespace {

[[noreturn]] void FailCheck(const char* what)
{
    std::fprintf(stderr, "fuzz_handshake: %s\n", what);
    std::abort();
}

// Fixed randomness, so that every input replays the same way.
RandomSource FixedRandom(std::uint64_t seed)
{
    return [state = seed](std::uint8_t* out, std::size_t size) mutable {
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            out[i] = static_cast<std::uint8_t>(state >> 56);
        }
    };
}

const Bytes kInitiatorId(16, 0xA1), kResponderId(16, 0xB2), kOtherId(16, 0xC3);

// What a finished side holds, seen from the initiator, so both sides compare equal.
Bytes Outcome(const PairingExchange& x, bool) { return x.PairingKey(); }

Bytes Outcome(const ChannelHandshake& x, bool initiator)
{
    const ChannelKeys keys = x.Keys();
    Bytes out{static_cast<std::uint8_t>(keys.suite)};
    const auto& i2rKey = initiator ? keys.sendKey : keys.receiveKey;
    const auto& i2rIv = initiator ? keys.sendIv : keys.receiveIv;
    const auto& r2iKey = initiator ? keys.receiveKey : keys.sendKey;
    const auto& r2iIv = initiator ? keys.receiveIv : keys.sendIv;
    for (const auto* part : {&i2rKey, &r2iKey, &keys.channelBinding}) out.insert(out.end(), part->begin(), part->end());
    out.insert(out.end(), i2rIv.begin(), i2rIv.end());
    out.insert(out.end(), r2iIv.begin(), r2iIv.end());
    return out;
}

bool HoldsNoSecret(const PairingExchange& x) { return x.PairingKey().empty(); }

bool HoldsNoSecret(const ChannelHandshake& x)
{
    try {
        x.Keys();
    } catch (const std::logic_error&) {
        return true;
    }
    return false;
}

void PeekAnything(const PairingExchange&, std::span<const std::uint8_t>) {}

void PeekAnything(const ChannelHandshake&, std::span<const std::uint8_t> message)
{
    if (const auto id = ChannelHandshake::PeekInitiatorId(message)) {
        if (id->empty() || id->size() > ChannelHandshake::kMaxIdSize ||
            !std::equal(id->begin(), id->end(), message.begin() + 3))
            FailCheck("PeekInitiatorId gave an id that is not in the message");
    }
}

Bytes Tamper(std::uint8_t op, const Bytes& honest, std::span<const std::uint8_t> bytes, const Bytes& ourLast)
{
    Bytes message = honest;
    switch (op & 7) {
    case 0:
        break;
    case 1:
        for (std::size_t i = 0; i < std::min(message.size(), bytes.size()); ++i) message[i] ^= bytes[i];
        break;
    case 2:
        message.assign(bytes.begin(), bytes.end());
        break;
    case 3:
        message.resize(std::min(message.size(), bytes.size()));
        break;
    case 4:
        message.insert(message.end(), bytes.begin(), bytes.end());
        break;
    case 5:
        message = {0x7F};
        break;
    case 6:
        message = ourLast;
        break;
    case 7:
        message.clear();
        break;
    }
    return message;
}

template <class Exchange>
void Play(Exchange& us, Exchange& them, bool initiator, bool secretsAgree, const std::uint8_t* data, std::size_t size)
{
    using Status = typename Exchange::Status;
    Bytes ourLast = us.Start();
    Bytes honest = them.Start();
    if (!ourLast.empty()) honest = them.OnMessage(ourLast);

    bool tampered = false;  // a message other than the counterpart's own
    bool restarted = false;
    std::size_t at = 0;
    for (int step = 0; step < 6 && at + 2 <= size; ++step) {
        const std::uint8_t op = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::span<const std::uint8_t> bytes(data + at + 2, n);
        at += 2 + n;

        if (op & 8) {
            const Status before = us.CurrentStatus();
            const Bytes again = us.Start();
            if (!again.empty() && again != Bytes{0x7F}) FailCheck("a second Start() produced a message");
            if (before != Status::InProgress && us.CurrentStatus() == Status::Succeeded)
                FailCheck("Start() revived a run");
            restarted = true;
        }
        const Bytes message = Tamper(op, honest, bytes, ourLast);
        // The counterpart says nothing out of turn.
        if (honest.empty() || message != honest) tampered = true;
        PeekAnything(us, message);

        const Status before = us.CurrentStatus();
        const Bytes reply = us.OnMessage(message);
        if (before != Status::InProgress && (us.CurrentStatus() != Status::Failed || !reply.empty()))
            FailCheck("a message after the end of the run did not fail it quietly");
        if (us.CurrentStatus() == Status::Failed && !reply.empty() && reply != Bytes{0x7F})
            FailCheck("a failed run still sends a message");
        if (us.CurrentStatus() != Status::Succeeded && !HoldsNoSecret(us))
            FailCheck("an unfinished run hands out a secret");
        if (us.CurrentStatus() == Status::Succeeded && (tampered || !secretsAgree)) FailCheck("accepted a forged run");

        honest.clear();
        if (!reply.empty()) {
            ourLast = reply;
            if (them.CurrentStatus() == Status::InProgress) honest = them.OnMessage(reply);
        }
        if (us.CurrentStatus() == Status::Succeeded && them.CurrentStatus() == Status::Succeeded &&
            Outcome(us, initiator) != Outcome(them, !initiator))
            FailCheck("both sides succeeded with different keys");
    }
    if (!tampered && !restarted && secretsAgree && us.CurrentStatus() == Status::Failed)
        FailCheck("an honest run failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t setup = data[0];
    const bool channel = setup & 1;
    const bool initiator = !(setup & 2);
    const bool otherSecret = setup & 4;
    const bool otherIds = setup & 32;
    const bool secretsAgree = !otherSecret && !otherIds;
    const Bytes& theirResponderId = otherIds && initiator ? kOtherId : kResponderId;
    const Bytes& theirInitiatorId = otherIds && !initiator ? kOtherId : kInitiatorId;

    if (channel) {
        using Role = ChannelHandshake::Role;
        const Bytes key(32, 0x5C), otherKey(32, 0x5D);
        ChannelHandshake us(initiator ? Role::Initiator : Role::Responder, key, kInitiatorId, kResponderId, setup & 8,
                            FixedRandom(1));
        ChannelHandshake them(initiator ? Role::Responder : Role::Initiator, otherSecret ? otherKey : key,
                              theirInitiatorId, theirResponderId, setup & 16, FixedRandom(2));
        Play(us, them, initiator, secretsAgree, data + 1, size - 1);
    } else {
        using Role = PairingExchange::Role;
        const Bytes sid(32, 0x11);
        PairingExchange us(initiator ? Role::Initiator : Role::Responder, "123", sid, kInitiatorId, kResponderId,
                           FixedRandom(1));
        PairingExchange them(initiator ? Role::Responder : Role::Initiator, otherSecret ? "124" : "123", sid,
                             theirInitiatorId, theirResponderId, FixedRandom(2));
        Play(us, them, initiator, secretsAgree, data + 1, size - 1);
    }
    return 0;
}

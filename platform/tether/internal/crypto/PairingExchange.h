// PIN pairing of two managers: CPace (ristretto255, SHA-512) plus explicit key
// confirmation in both directions. An eavesdropper learns nothing that lets it
// test PIN guesses offline; an active attacker gets one guess per run.
//
//   1 I->R  0x01 | Ya (32)
//   2 R->I  0x02 | Yb (32) | Tb (64)
//   3 I->R  0x03 | Ta (64)
//   abort   0x7F            (the side that failed; carries nothing)
//
// The key schedule is in CRYPTO.md ("PIN pairing"). The PIN is used byte for
// byte; the ids and sid are never sent, so disagreeing ids, sid or PIN all end
// in a confirmation failure.
//
// The initiator is done when it sends message 3 and cannot tell whether it
// arrived; the caller should wait for the responder's acceptance before it
// keeps the key. One thread drives an exchange at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tether/internal/crypto/MessageRouting.h"
#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto {

class PairingExchange {
public:
    enum class Role {
        Initiator,
        Responder
    };
    enum class Status {
        InProgress,
        Succeeded,
        Failed
    };

    static constexpr size_t kKeySize = 32;
    static constexpr uint8_t kAbortMessage = 0x7F;

    // sid: session id made by the caller from both sides' hello nonces;
    // ids: the two managers' random identifiers; random: tests inject fixed
    // bytes, everyone else leaves it empty.
    PairingExchange(Role role, std::string_view password, Bytes sid, Bytes initiatorId, Bytes responderId,
                    const RandomSource& random = {});
    ~PairingExchange();
    PairingExchange(const PairingExchange&) = delete;
    PairingExchange& operator=(const PairingExchange&) = delete;

    // Initiator: message 1 (a second call fails the run). Responder: empty,
    // and calling it is optional.
    Bytes Start();
    // Returns the message to send, possibly empty. On failure the status turns
    // Failed and the reply may be the one-byte abort message: send it if the
    // link is still up, then drop the exchange. Any message after the end of
    // the run (replay, duplicate) fails it. Never throws on bad input.
    Bytes OnMessage(std::span<const uint8_t> message);

    Status CurrentStatus() const { return status_; }
    // 32 bytes when Succeeded, empty otherwise.
    const Bytes& PairingKey() const { return pairingKey_; }

private:
    using Step = ExchangeStep;

    Bytes Fail();
    Bytes HandleMessage1(std::span<const uint8_t> message);
    Bytes HandleMessage2(std::span<const uint8_t> message);
    Bytes HandleMessage3(std::span<const uint8_t> message);
    void DeriveSecrets(const Bytes& K);
    void Succeed();
    Bytes Tag(const Bytes& Y, const Bytes& AD) const;
    void WipeSecrets();

    Role role_;
    Status status_ = Status::InProgress;
    Step step_ = Step::Start;
    Bytes sid_, initiatorId_, responderId_;
    Bytes ADa_, ADb_;
    Bytes scalar_;
    Bytes ownShare_, peerShare_;
    Bytes isk_, macKey_;
    Bytes pairingKey_;
};

}  // namespace zorvinka::tether::crypto

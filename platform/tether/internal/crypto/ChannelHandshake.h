// Per-connection mutual authentication of two paired managers and fresh
// record keys. Both prove they hold the pairing key; ephemeral X25519 gives
// forward secrecy for the connection even if the pairing key leaks later.
//
//   1 I->R  0x11 | flags (1) | idLen (1) | initiatorId | nonceI (32) | ephI (32)
//   2 R->I  0x12 | flags (1) | nonceR (32) | ephR (32) | tagR (32)
//   3 I->R  0x13 | tagI (32)
//   abort   0x7F
//
// The key schedule, and which flags choose which record suite, are in
// CRYPTO.md ("Per-connection handshake").
//
// One thread drives a handshake at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tether/internal/crypto/ChannelKeys.h"
#include "tether/internal/crypto/MessageRouting.h"
#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto {

class ChannelHandshake {
public:
    enum class Role {
        Initiator,
        Responder
    };  // Initiator: the connecting side
    enum class Status {
        InProgress,
        Succeeded,
        Failed
    };

    static constexpr size_t kMaxIdSize = 64;
    static constexpr uint8_t kAbortMessage = 0x7F;

    // initiatorId: 1..kMaxIdSize bytes (it travels in message 1), otherwise the
    // handshake fails at once. offerAesGcm: tests force ChaCha20 with false;
    // random: tests inject fixed bytes.
    ChannelHandshake(Role role, std::span<const uint8_t> pairingKey, Bytes initiatorId, Bytes responderId,
                     bool offerAesGcm = AesGcmAvailable(), const RandomSource& random = {});
    ~ChannelHandshake();
    ChannelHandshake(const ChannelHandshake&) = delete;
    ChannelHandshake& operator=(const ChannelHandshake&) = delete;

    // Lets a responder find the pairing key for whoever connects before it
    // builds its ChannelHandshake. nullopt if this is not a message 1.
    [[nodiscard]] static std::optional<Bytes> PeekInitiatorId(std::span<const uint8_t> message1);

    Bytes Start();                                      // initiator: message 1; responder: empty
    Bytes OnMessage(std::span<const uint8_t> message);  // same contract as PairingExchange
    Status CurrentStatus() const { return status_; }
    // Throws std::logic_error unless Succeeded.
    ChannelKeys Keys() const;

private:
    using Step = ExchangeStep;

    Bytes Fail();
    Bytes HandleMessage1(std::span<const uint8_t> message);
    Bytes HandleMessage2(std::span<const uint8_t> message);
    Bytes HandleMessage3(std::span<const uint8_t> message);
    bool DeriveHandshakeSecrets(const uint8_t* peerEphemeral);
    Bytes InitiatorTag() const;
    void DeriveRecordKeys();
    void WipeSecrets();

    Role role_;
    Status status_ = Status::InProgress;
    Step step_ = Step::Start;
    bool offerAesGcm_;
    bool peerOffersAesGcm_ = false;
    Bytes pairingKey_;
    Bytes initiatorId_, responderId_;
    Bytes nonce_;
    Bytes ephemeralSecret_, ephemeralPublic_;
    Bytes message1_, message2Body_;
    Bytes prk_, th1_, th2_, tagR_;
    ChannelKeys keys_;
};

}  // namespace zorvinka::tether::crypto

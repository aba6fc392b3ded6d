// Record protection after the channel handshake. Each direction has its own
// key and an implicit 64-bit counter (nonce = iv XOR counter), so nothing but
// ciphertext and tag travels and any reordered, replayed, dropped or altered
// record fails to open. The caller's record header is the associated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <sodium.h>

#include "tether/internal/crypto/ChannelKeys.h"

namespace zorvinka::tether::crypto {

// Rekeying is not supported: a connection that reaches the limit is closed.
inline constexpr uint64_t kMaxRecordsPerKey = uint64_t{1} << 32;
inline constexpr size_t kRecordTagSize = 16;

class RecordSealer {
public:
    static constexpr size_t kTagSize = kRecordTagSize;

    explicit RecordSealer(const ChannelKeys& keys);
    ~RecordSealer();
    RecordSealer(const RecordSealer&) = delete;
    RecordSealer& operator=(const RecordSealer&) = delete;

    // Encrypts data[0..len) in place and writes a 16-byte tag. Throws
    // std::length_error once kMaxRecordsPerKey records were sealed.
    void Seal(std::span<const uint8_t> ad, uint8_t* data, size_t len, uint8_t* tag);
    uint64_t RecordsSealed() const { return counter_; }

private:
    RecordSuite suite_;
    uint64_t counter_ = 0;
    alignas(16) crypto_aead_aes256gcm_state aesState_;
    uint8_t key_[32];
    uint8_t iv_[12];
};

class RecordOpener {
public:
    static constexpr size_t kTagSize = kRecordTagSize;

    explicit RecordOpener(const ChannelKeys& keys);
    ~RecordOpener();
    RecordOpener(const RecordOpener&) = delete;
    RecordOpener& operator=(const RecordOpener&) = delete;

    // Decrypts in place. False if the record is not the next one in sequence,
    // was altered or the limit is reached; after a failure every later call
    // fails too, because the stream can no longer be trusted.
    [[nodiscard]] bool Open(std::span<const uint8_t> ad, uint8_t* data, size_t len, const uint8_t* tag);
    uint64_t RecordsOpened() const { return counter_; }

private:
    RecordSuite suite_;
    uint64_t counter_ = 0;
    bool broken_ = false;
    alignas(16) crypto_aead_aes256gcm_state aesState_;
    uint8_t key_[32];
    uint8_t iv_[12];
};

}  // namespace zorvinka::tether::crypto

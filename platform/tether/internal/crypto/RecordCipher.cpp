// AEAD record sealing/opening with implicit counters for one connection.
#include "tether/internal/crypto/RecordCipher.h"

#include <algorithm>
#include <stdexcept>

#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto {

namespace {

// TLS 1.3 style: the big-endian counter XORed into the low bytes of the IV.
void MakeNonce(const uint8_t (&iv)[12], uint64_t counter, uint8_t (&nonce)[12])
{
    // The first four IV bytes pass through unchanged. Counter 0 gives the IV itself; counter
    // 0x0102 XORs 0x02 into nonce[11] and 0x01 into nonce[10]. Different counters therefore never
    // share a nonce under one IV, which both ciphers require for a given key.
    std::copy(iv, iv + 12, nonce);
    for (int i = 0; i < 8; ++i) {
        nonce[11 - i] ^= static_cast<uint8_t>(counter >> (8 * i));
    }
}

size_t MaxRecordSize(RecordSuite suite)
{
    return suite == RecordSuite::Aes256Gcm ? crypto_aead_aes256gcm_MESSAGEBYTES_MAX
                                           : crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX;
}

// Serves both constructors; sending selects which half of ChannelKeys is copied. Records open only
// if one end's send half equals the other end's receive half.
void Setup(const ChannelKeys& keys, bool sending, RecordSuite& suite, crypto_aead_aes256gcm_state& aesState,
           uint8_t (&key)[32], uint8_t (&iv)[12])
{
    EnsureSodium();
    suite = keys.suite;
    const auto& sourceKey = sending ? keys.sendKey : keys.receiveKey;
    const auto& sourceIv = sending ? keys.sendIv : keys.receiveIv;
    std::copy(sourceKey.begin(), sourceKey.end(), key);
    std::copy(sourceIv.begin(), sourceIv.end(), iv);
    sodium_memzero(&aesState, sizeof aesState);
    if (suite == RecordSuite::Aes256Gcm) {
        // libsodium's AES-256-GCM works only on CPUs with the needed instructions, so this check
        // has to precede the key expansion.
        if (crypto_aead_aes256gcm_is_available() != 1) {
            throw std::logic_error("AES-256-GCM negotiated on a CPU without it");
        }
        // Expands the key schedule once instead of for every record.
        crypto_aead_aes256gcm_beforenm(&aesState, key);
        // The AES path uses only aesState_ from here on. For ChaCha20-Poly1305 it is the reverse:
        // key_ stays and aesState_ remains zero.
        sodium_memzero(key, sizeof key);
    }
}

void Clear(crypto_aead_aes256gcm_state& aesState, uint8_t (&key)[32], uint8_t (&iv)[12])
{
    sodium_memzero(&aesState, sizeof aesState);
    sodium_memzero(key, sizeof key);
    sodium_memzero(iv, sizeof iv);
}

}  // namespace

RecordSealer::RecordSealer(const ChannelKeys& keys) { Setup(keys, true, suite_, aesState_, key_, iv_); }

RecordSealer::~RecordSealer() { Clear(aesState_, key_, iv_); }

void RecordSealer::Seal(std::span<const uint8_t> ad, uint8_t* data, size_t len, uint8_t* tag)
{
    // Both limits are tested before any encryption, so a throw leaves the data and counter_
    // untouched. The counters used run from 0 to 2^32 - 1.
    if (counter_ >= kMaxRecordsPerKey) {
        throw std::length_error("record limit of this connection reached");
    }
    if (len > MaxRecordSize(suite_)) {
        throw std::length_error("record too large");
    }
    uint8_t nonce[12];
    MakeNonce(iv_, counter_, nonce);
    uint8_t emptyRecord = 0;  // libsodium wants a non-null buffer even for 0 bytes
    if (data == nullptr) {
        data = &emptyRecord;
    }
    unsigned long long tagLen = 0;
    if (suite_ == RecordSuite::Aes256Gcm) {
        // Input and output are the same buffer, so the plaintext is overwritten. The nullptr fills
        // libsodium's unused secret nonce parameter.
        crypto_aead_aes256gcm_encrypt_detached_afternm(data, tag, &tagLen, data, len, ad.data(), ad.size(), nullptr,
                                                       nonce, &aesState_);
    } else {
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(data, tag, &tagLen, data, len, ad.data(), ad.size(), nullptr,
                                                           nonce, key_);
    }
    // Moves on only after the record is sealed. The opener counts in the same way, so records must
    // be opened in the order they were sealed.
    ++counter_;
}

RecordOpener::RecordOpener(const ChannelKeys& keys) { Setup(keys, false, suite_, aesState_, key_, iv_); }

RecordOpener::~RecordOpener() { Clear(aesState_, key_, iv_); }

bool RecordOpener::Open(std::span<const uint8_t> ad, uint8_t* data, size_t len, const uint8_t* tag)
{
    // Unlike Seal, a limit is reported by returning false, and broken_ makes that permanent even
    // if the next record would be acceptable.
    if (broken_ || counter_ >= kMaxRecordsPerKey || len > MaxRecordSize(suite_)) {
        broken_ = true;
        return false;
    }
    uint8_t nonce[12];
    MakeNonce(iv_, counter_, nonce);
    // A record without payload may come with null data and len 0; its tag and associated data are
    // still verified.
    uint8_t emptyRecord = 0;
    if (data == nullptr) {
        data = &emptyRecord;
    }
    int result;
    if (suite_ == RecordSuite::Aes256Gcm) {
        result = crypto_aead_aes256gcm_decrypt_detached_afternm(data, nullptr, data, len, tag, ad.data(), ad.size(),
                                                                nonce, &aesState_);
    } else {
        result = crypto_aead_chacha20poly1305_ietf_decrypt_detached(data, nullptr, data, len, tag, ad.data(), ad.size(),
                                                                    nonce, key_);
    }
    // counter_ stays put on failure, so RecordsOpened counts only records whose tag verified.
    if (result != 0) {
        broken_ = true;
        return false;
    }
    ++counter_;
    return true;
}

}  // namespace zorvinka::tether::crypto

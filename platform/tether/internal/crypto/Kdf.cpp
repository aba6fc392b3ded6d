// SHA-512 / HMAC-SHA-512 / HKDF helpers over libsodium's streaming API.
#include "tether/internal/crypto/Kdf.h"

#include <stdexcept>

#include <sodium.h>

namespace zorvinka::tether::crypto {

namespace {

// Wraps libsodium's SHA-512 and HMAC-SHA-512 in functions that return fresh buffers, and builds
// HKDF on the HMAC. HkdfExtract is one HMAC keyed by the salt; its 64-byte result serves as the
// prk of HkdfExpand, which chains HMAC blocks up to the wanted length. Nothing is kept between
// calls, and the HMAC states and the expansion block are wiped before return.
void InitHmac(crypto_auth_hmacsha512_state& state, std::span<const uint8_t> key)
{
    // libsodium declares the key pointer non-null even for an empty key.
    static constexpr uint8_t kNoKey = 0;
    crypto_auth_hmacsha512_init(&state, key.empty() ? &kNoKey : key.data(), key.size());
}

}  // namespace

Bytes Sha512(std::span<const uint8_t> data)
{
    EnsureSodium();
    Bytes out(crypto_hash_sha512_BYTES);
    crypto_hash_sha512(out.data(), data.data(), data.size());
    return out;
}

Bytes HmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    EnsureSodium();
    crypto_auth_hmacsha512_state state;
    InitHmac(state, key);
    crypto_auth_hmacsha512_update(&state, data.data(), data.size());
    Bytes out(crypto_auth_hmacsha512_BYTES);
    crypto_auth_hmacsha512_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

Bytes HkdfExtract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm)
{
    // RFC 5869: an absent salt is HashLen zero bytes.
    if (salt.empty()) {
        static constexpr uint8_t kZeros[crypto_auth_hmacsha512_BYTES] = {};
        return HmacSha512(kZeros, ikm);
    }
    return HmacSha512(salt, ikm);
}

Bytes HkdfExpand(std::span<const uint8_t> prk, std::span<const uint8_t> info, size_t length)
{
    constexpr size_t kHashLen = crypto_auth_hmacsha512_BYTES;
    if (length > 255 * kHashLen) {
        throw std::invalid_argument("HKDF output too long");
    }
    EnsureSodium();
    Bytes out;
    // Whole 64-byte blocks are appended, so out can run past length by up to 63 bytes. Reserving
    // for that avoids a reallocation that would leave key bytes in freed memory.
    out.reserve(length + kHashLen);
    uint8_t block[kHashLen];
    size_t blockLen = 0;
    // The counter is a single byte starting at 1, hence the cap of 255 blocks. A length of 32
    // takes one block, 100 takes two, and 0 skips the loop and yields an empty buffer.
    for (uint8_t counter = 1; out.size() < length; ++counter) {
        crypto_auth_hmacsha512_state state;
        InitHmac(state, prk);
        // blockLen is 0 in the first round, so the still unset block is not read; later rounds
        // feed in the previous output.
        crypto_auth_hmacsha512_update(&state, block, blockLen);
        crypto_auth_hmacsha512_update(&state, info.data(), info.size());
        crypto_auth_hmacsha512_update(&state, &counter, 1);
        crypto_auth_hmacsha512_final(&state, block);
        sodium_memzero(&state, sizeof state);
        blockLen = kHashLen;
        out.insert(out.end(), block, block + kHashLen);
    }
    sodium_memzero(block, sizeof block);
    // Shrinking keeps the tail in capacity; zero it first.
    sodium_memzero(out.data() + length, out.size() - length);
    out.resize(length);
    return out;
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace zorvinka::tether::crypto

// Hashing and key derivation shared by the pairing and channel code:
// SHA-512, HMAC-SHA-512 and HKDF (RFC 5869) on top of it. libsodium 1.0.18
// has no HKDF of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto {

Bytes Sha512(std::span<const uint8_t> data);
// Any key length.
Bytes HmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> data);
Bytes HkdfExtract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
// length <= 255 * 64.
Bytes HkdfExpand(std::span<const uint8_t> prk, std::span<const uint8_t> info, size_t length);

Bytes ToBytes(std::string_view text);

}  // namespace zorvinka::tether::crypto

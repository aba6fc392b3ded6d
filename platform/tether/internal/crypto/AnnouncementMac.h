// Authenticates datagrams a manager sends to managers it is paired with (such
// as its shutdown announcement) with their pairing key. Freshness (a nonce or
// counter inside the message) is the caller's business.
#pragma once

#include <cstdint>
#include <span>

#include "tether/internal/crypto/Sodium.h"

namespace zorvinka::tether::crypto {

inline constexpr size_t kAnnouncementTagSize = 32;

// HMAC-SHA-512 truncated to 32 bytes under
// HKDF-Expand(pairingKey, "ZT-TETHER-ANNOUNCE/1", 32).
Bytes AnnouncementTag(std::span<const uint8_t> pairingKey, std::span<const uint8_t> message);
// Constant-time; false for a tag of the wrong size.
[[nodiscard]] bool VerifyAnnouncementTag(std::span<const uint8_t> pairingKey, std::span<const uint8_t> message,
                                         std::span<const uint8_t> tag);

}  // namespace zorvinka::tether::crypto

// MAC for datagrams between paired managers.
#include "tether/internal/crypto/AnnouncementMac.h"

#include <sodium.h>

#include "tether/internal/crypto/Kdf.h"

namespace zorvinka::tether::crypto {

// Computes and checks a datagram's tag with a key derived from the pairing key for this purpose
// alone, so the pairing key itself never keys the HMAC directly.
Bytes AnnouncementTag(std::span<const uint8_t> pairingKey, std::span<const uint8_t> message)
{
    Bytes key = HkdfExpand(pairingKey, ToBytes("ZT-TETHER-ANNOUNCE/1"), 32);
    Bytes tag = HmacSha512(key, message);
    Wipe(key);
    tag.resize(kAnnouncementTagSize);
    return tag;
}

bool VerifyAnnouncementTag(std::span<const uint8_t> pairingKey, std::span<const uint8_t> message,
                           std::span<const uint8_t> tag)
{
    // Has to come first, because the comparison below reads kAnnouncementTagSize bytes from tag.
    if (tag.size() != kAnnouncementTagSize) {
        return false;
    }
    const Bytes expected = AnnouncementTag(pairingKey, message);
    return sodium_memcmp(expected.data(), tag.data(), kAnnouncementTagSize) == 0;
}

}  // namespace zorvinka::tether::crypto

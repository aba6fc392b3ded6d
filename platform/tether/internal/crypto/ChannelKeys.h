// What a finished ChannelHandshake hands to the record layer of one connection.
#pragma once

#include <array>
#include <cstdint>

namespace zorvinka::tether::crypto {

enum class RecordSuite : uint8_t {
    ChaCha20Poly1305 = 1,  // IETF variant, 96-bit nonce
    Aes256Gcm = 2,
};

struct ChannelKeys {
    RecordSuite suite = RecordSuite::ChaCha20Poly1305;
    std::array<uint8_t, 32> sendKey{};
    std::array<uint8_t, 12> sendIv{};  // XORed with the record counter
    std::array<uint8_t, 32> receiveKey{};
    std::array<uint8_t, 12> receiveIv{};
    // Public, identical on both ends, unique per connection: for logs and for
    // binding anything else to this connection. Not a secret.
    std::array<uint8_t, 32> channelBinding{};

    ChannelKeys() = default;
    ChannelKeys(const ChannelKeys&) = default;
    ChannelKeys& operator=(const ChannelKeys&) = default;
    ~ChannelKeys();
};

}  // namespace zorvinka::tether::crypto

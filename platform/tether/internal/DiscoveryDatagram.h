// Pure encoding and parsing of discovery datagrams (queries, announcements,
// shutdown notices) and the tags that authenticate a shutdown notice to each
// paired manager. Parsing accepts any bytes and returns nullopt for anything
// that is not a well-formed datagram of this protocol version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

inline constexpr char kDiscoveryMagic[4] = {'Z', 'T', 'D', 'P'};
inline constexpr std::size_t kMaxDatagram = 8192;
inline constexpr std::size_t kShutdownNonceSize = 16;
inline constexpr std::size_t kShutdownTagSize = 32;

struct DiscoveryQuery {
    std::string managerId;  // the asking manager (its own echo is dropped)
    std::uint32_t searchId = 0;
    std::uint16_t replyPort = 0;  // the asker's own UDP socket for announcements
};

struct DiscoveryAnnounce {
    std::string managerId;
    std::string text;
    std::string name;
    std::uint16_t tcpPort = 0;
    std::uint32_t searchId = 0;  // echoed from the query
};

struct ShutdownTag {
    std::string receiverId;
    std::array<std::uint8_t, kShutdownTagSize> tag{};
};

struct ShutdownNotice {
    std::string managerId;
    std::array<std::uint8_t, kShutdownNonceSize> nonce{};
    std::vector<ShutdownTag> tags;  // one per paired manager
};

using DiscoveryDatagram = std::variant<DiscoveryQuery, DiscoveryAnnounce, ShutdownNotice>;

Bytes EncodeDatagram(const DiscoveryDatagram& d);
[[nodiscard]] std::optional<DiscoveryDatagram> ParseDatagram(std::span<const std::uint8_t> bytes);

// A MAC under the pairing key over both identifiers and the nonce: only the
// paired manager can make or check it.
std::array<std::uint8_t, kShutdownTagSize> ShutdownTagFor(std::span<const std::uint8_t> pairingKey,
                                                          const std::string& senderId, const std::string& receiverId,
                                                          std::span<const std::uint8_t> nonce);
[[nodiscard]] bool VerifyShutdownTag(const ShutdownNotice& notice, const std::string& receiverId,
                                     std::span<const std::uint8_t> pairingKey);

}  // namespace zorvinka::tether

// Discovery datagram layouts (docs/protocol.md, "Discovery").
#include "tether/internal/DiscoveryDatagram.h"

#include <algorithm>

#include "tether/internal/crypto/AnnouncementMac.h"

namespace zorvinka::tether {
namespace {

// Turns the three discovery messages into bytes and back, and makes and checks the tags that
// authenticate a shutdown notice. Both directions share one layout: the magic, a version byte, a
// type byte, then the fields in a fixed order, so Encoder and ParseDatagram have to change
// together. Unusable input gives nullopt when parsing, while a message that grows too long throws
// when encoding. Tags are made and checked over the same message, which ShutdownMessage builds.
enum class DatagramType : std::uint8_t {
    Query = 1,
    Announce = 2,
    Shutdown = 3
};
constexpr std::uint8_t kDiscoveryVersion = 1;
constexpr std::size_t kMaxTags = 64;
// Leads the message under every shutdown tag, so that a MAC made under the same key for another
// purpose cannot pass for one. Both ends must use the same text.
constexpr char kShutdownTagLabel[] = "ZT-TETHER-SHUTDOWN/1";

struct Encoder {
    ByteWriter& w;
    void operator()(const DiscoveryQuery& q)
    {
        w.U8(static_cast<std::uint8_t>(DatagramType::Query));
        w.Str(q.managerId);
        w.U32(q.searchId);
        w.U16(q.replyPort);
    }
    void operator()(const DiscoveryAnnounce& a)
    {
        w.U8(static_cast<std::uint8_t>(DatagramType::Announce));
        w.Str(a.managerId);
        w.Str(a.text);
        w.Str(a.name);
        w.U16(a.tcpPort);
        w.U32(a.searchId);
    }
    void operator()(const ShutdownNotice& s)
    {
        w.U8(static_cast<std::uint8_t>(DatagramType::Shutdown));
        w.Str(s.managerId);
        // The nonce and the tags go out without a length, since their sizes are fixed by their
        // types; TakeArray reads back exactly as many bytes.
        w.Raw(s.nonce);
        w.U16(static_cast<std::uint16_t>(s.tags.size()));
        for (const auto& t : s.tags) {
            w.Str(t.receiverId);
            w.Raw(t.tag);
        }
    }
};

template <std::size_t N>
void TakeArray(ByteReader& r, std::array<std::uint8_t, N>& out)
{
    for (auto& b : out) b = r.U8();
}

}  // namespace

Bytes EncodeDatagram(const DiscoveryDatagram& d)
{
    ByteWriter w;
    // The length is given by hand because the magic is four plain characters with no terminating
    // zero.
    w.Raw({reinterpret_cast<const std::uint8_t*>(kDiscoveryMagic), 4});
    w.U8(kDiscoveryVersion);
    // The variant picks the overload, so a new kind of datagram does not compile until Encoder
    // handles it.
    std::visit(Encoder{w}, d);
    if (w.Out().size() > kMaxDatagram) throw std::length_error("discovery datagram too long");
    return std::move(w.Out());
}

std::optional<DiscoveryDatagram> ParseDatagram(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > kMaxDatagram) return std::nullopt;
    try {
        ByteReader r(bytes);
        for (char c : kDiscoveryMagic)
            if (r.U8() != static_cast<std::uint8_t>(c)) return std::nullopt;
        if (r.U8() != kDiscoveryVersion) return std::nullopt;
        DiscoveryDatagram out;
        switch (static_cast<DatagramType>(r.U8())) {
        case DatagramType::Query: {
            DiscoveryQuery q;
            q.managerId = r.Str();
            q.searchId = r.U32();
            q.replyPort = r.U16();
            // An answer goes to the port named here, so a query with port 0 could never be
            // answered.
            if (q.managerId.empty() || q.replyPort == 0) return std::nullopt;
            out = q;
            break;
        }
        case DatagramType::Announce: {
            DiscoveryAnnounce a;
            a.managerId = r.Str();
            a.text = r.Str();
            a.name = r.Str();
            a.tcpPort = r.U16();
            a.searchId = r.U32();
            if (a.managerId.empty() || a.tcpPort == 0) return std::nullopt;
            out = a;
            break;
        }
        case DatagramType::Shutdown: {
            ShutdownNotice s;
            s.managerId = r.Str();
            TakeArray(r, s.nonce);
            auto n = r.U16();
            // Checked before the loop, so a datagram that claims 65,535 tags is refused before the
            // first of them is read or stored.
            if (n > kMaxTags || s.managerId.empty()) return std::nullopt;
            for (unsigned i = 0; i < n; ++i) {
                ShutdownTag t;
                t.receiverId = r.Str();
                TakeArray(r, t.tag);
                s.tags.push_back(std::move(t));
            }
            out = std::move(s);
            break;
        }
        default:
            return std::nullopt;
        }
        r.ExpectEnd();
        return out;
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

namespace {
// The sender comes before the receiver, so a tag for a notice from A to B does not fit one from B
// to A.
Bytes ShutdownMessage(const std::string& senderId, const std::string& receiverId, std::span<const std::uint8_t> nonce)
{
    ByteWriter msg;
    // The terminating zero is left out: the array has 21 bytes, the label 20.
    msg.Raw({reinterpret_cast<const std::uint8_t*>(kShutdownTagLabel), sizeof kShutdownTagLabel - 1});
    msg.Str(senderId);
    msg.Str(receiverId);
    msg.Raw(nonce);
    return std::move(msg.Out());
}
}  // namespace

std::array<std::uint8_t, kShutdownTagSize> ShutdownTagFor(std::span<const std::uint8_t> pairingKey,
                                                          const std::string& senderId, const std::string& receiverId,
                                                          std::span<const std::uint8_t> nonce)
{
    auto tag = crypto::AnnouncementTag(pairingKey, ShutdownMessage(senderId, receiverId, nonce));
    std::array<std::uint8_t, kShutdownTagSize> out{};
    // Needs a MAC of at least kShutdownTagSize bytes; anything beyond that would be cut off.
    std::copy_n(tag.begin(), out.size(), out.begin());
    return out;
}

bool VerifyShutdownTag(const ShutdownNotice& notice, const std::string& receiverId,
                       std::span<const std::uint8_t> pairingKey)
{
    // The message names our own identifier, not the one read from a tag entry. Entries for other
    // receivers are skipped, and if several carry our identifier, one that verifies is enough.
    // With no entry for us the result is false.
    auto message = ShutdownMessage(notice.managerId, receiverId, notice.nonce);
    for (const auto& t : notice.tags) {
        if (t.receiverId != receiverId) continue;
        if (crypto::VerifyAnnouncementTag(pairingKey, message, t.tag)) return true;
    }
    return false;
}

}  // namespace zorvinka::tether

// State machine of the per-connection handshake; the key schedule it follows
// is in CRYPTO.md.
#include "tether/internal/crypto/ChannelHandshake.h"
#include "tether/internal/crypto/MessageRouting.h"

#include <algorithm>
#include <stdexcept>

#include <sodium.h>

#include "tether/internal/crypto/Cpace.h"
#include "tether/internal/crypto/Kdf.h"

namespace zorvinka::tether::crypto {

namespace {

// Runs the three-message handshake for either role and ends with record keys for both directions.
// The initiator gets message 1 from Start() and answers message 2 with message 3; the responder
// answers message 1 and finishes on message 3. OnMessage() picks the handler by step_. Both sides
// hash the same transcript into th1_ and th2_, from which the finished tags and record keys come,
// so the stored messages must match the sent bytes exactly. Any failure goes through Fail(), which
// wipes the secrets and ends the run.
constexpr char kLabel[] = "ZT-TETHER-CHAN/1";
constexpr uint8_t kMessage1 = 0x11;
constexpr uint8_t kMessage2 = 0x12;
constexpr uint8_t kMessage3 = 0x13;
constexpr uint8_t kFlagAesGcm = 0x01;
constexpr size_t kNonceSize = 32;
constexpr size_t kPublicSize = crypto_scalarmult_BYTES;
constexpr size_t kTagSize = 32;
// Comes to 67 bytes, so message 1 is 68 to 131 bytes long with an id of 1 to 64.
constexpr size_t kMessage1FixedSize = 1 + 1 + 1 + kNonceSize + kPublicSize;  // plus the id
constexpr size_t kMessage2BodySize = 1 + 1 + kNonceSize + kPublicSize;
constexpr size_t kMessage2Size = kMessage2BodySize + kTagSize;
constexpr size_t kMessage3Size = 1 + kTagSize;

void Append(Bytes& out, std::span<const uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes RandomBytes(const RandomSource& random, size_t n)
{
    Bytes out(n);
    FillRandom(random, out.data(), out.size());
    return out;
}

// The source must hold at least N bytes. It is wiped so that the derived key doesn't linger in
// freed heap memory.
template <size_t N>
void CopyInto(std::array<uint8_t, N>& target, Bytes&& source)
{
    std::copy(source.begin(), source.begin() + N, target.begin());
    Wipe(source);
}

}  // namespace

ChannelHandshake::ChannelHandshake(Role role, std::span<const uint8_t> pairingKey, Bytes initiatorId, Bytes responderId,
                                   bool offerAesGcm, const RandomSource& random)
    : role_(role), offerAesGcm_(offerAesGcm), pairingKey_(pairingKey.begin(), pairingKey.end()),
      initiatorId_(std::move(initiatorId)), responderId_(std::move(responderId))
{
    EnsureSodium();
    step_ = role_ == Role::Initiator ? Step::Start : Step::AwaitMessage1;
    // Bad arguments show up as a Failed status, not as an exception. Start() then returns an empty
    // message, as nothing was running that the peer needs to hear about.
    if (pairingKey_.empty() || initiatorId_.empty() || initiatorId_.size() > kMaxIdSize) {
        status_ = Status::Failed;
        step_ = Step::Done;
        return;
    }
    nonce_ = RandomBytes(random, kNonceSize);
    ephemeralSecret_ = RandomBytes(random, crypto_scalarmult_SCALARBYTES);
    ephemeralPublic_.resize(kPublicSize);
    crypto_scalarmult_base(ephemeralPublic_.data(), ephemeralSecret_.data());
}

ChannelHandshake::~ChannelHandshake() { WipeSecrets(); }

void ChannelHandshake::WipeSecrets()
{
    Wipe(pairingKey_);
    Wipe(ephemeralSecret_);
    Wipe(prk_);
}

// The id is only the sender's claim at this point; the tag in message 3 is what proves possession
// of the key.
std::optional<Bytes> ChannelHandshake::PeekInitiatorId(std::span<const uint8_t> message1)
{
    if (message1.size() < kMessage1FixedSize + 1 || message1[0] != kMessage1) {
        return std::nullopt;
    }
    const size_t idSize = message1[2];
    // The total must match exactly: an id of 10 bytes needs a message of 77. Trailing bytes are
    // refused.
    if (idSize == 0 || idSize > kMaxIdSize || message1.size() != kMessage1FixedSize + idSize) {
        return std::nullopt;
    }
    return Bytes(message1.begin() + 3, message1.begin() + 3 + idSize);
}

// Returns the abort message only when it ends a running handshake; a later call returns an empty
// one. It also clears keys_, even after success.
Bytes ChannelHandshake::Fail()
{
    const bool wasRunning = status_ == Status::InProgress;
    status_ = Status::Failed;
    step_ = Step::Done;
    WipeSecrets();
    keys_ = ChannelKeys{};
    return wasRunning ? Bytes{kAbortMessage} : Bytes{};
}

Bytes ChannelHandshake::Start()
{
    // Calling Start() on a finished handshake turns Succeeded into Failed and drops the keys.
    if (status_ != Status::InProgress) {
        return Fail();
    }
    if (role_ == Role::Responder) {
        return step_ == Step::AwaitMessage1 ? Bytes{} : Fail();
    }
    if (step_ != Step::Start) {
        return Fail();
    }
    message1_ = {kMessage1, static_cast<uint8_t>(offerAesGcm_ ? kFlagAesGcm : 0),
                 static_cast<uint8_t>(initiatorId_.size())};
    Append(message1_, initiatorId_);
    Append(message1_, nonce_);
    Append(message1_, ephemeralPublic_);
    step_ = Step::AwaitMessage2;
    return message1_;
}

Bytes ChannelHandshake::OnMessage(std::span<const uint8_t> message)
{
    static constexpr ExchangeRoutes<ChannelHandshake> kRoutes{
        &ChannelHandshake::Fail, &ChannelHandshake::HandleMessage1, &ChannelHandshake::HandleMessage2,
        &ChannelHandshake::HandleMessage3};
    return RouteExchangeMessage(*this, status_ == Status::InProgress, step_, kRoutes, message);
}

// Needs message1_ and message2Body_ set, and 32 readable bytes at peerEphemeral. It works once per
// handshake, because it wipes the ephemeral secret and the pairing key after use.
bool ChannelHandshake::DeriveHandshakeSecrets(const uint8_t* peerEphemeral)
{
    Bytes dh(crypto_scalarmult_BYTES);
    // Rejects low-order peer keys (all-zero shared secret).
    if (crypto_scalarmult(dh.data(), ephemeralSecret_.data(), peerEphemeral) != 0) {
        Wipe(dh);
        return false;
    }
    Wipe(ephemeralSecret_);
    const Bytes label = ToBytes(kLabel);
    // The responder's id isn't sent in any message, so both sides must be constructed with the
    // same one; otherwise their hashes differ and the initiator rejects tagR. The flags are
    // covered too, so altering them in transit also breaks the tags.
    th1_ = Sha512(LvCat({label, initiatorId_, responderId_, message1_, message2Body_}));
    prk_ = HkdfExtract(pairingKey_, dh);
    Wipe(dh);
    Wipe(pairingKey_);

    Bytes finished = HkdfExpand(prk_, LvCat({label, ToBytes("responder finished"), th1_}), 32);
    tagR_ = HmacSha512(finished, th1_);
    tagR_.resize(kTagSize);
    Wipe(finished);
    // Message 3 and the record keys depend on th2_, and through it on the responder's tag.
    th2_ = Sha512(LvCat({th1_, tagR_}));
    return true;
}

// Uses prk_, so it has to run before WipeSecrets(). Its label differs from the responder's, so
// tagR can't be sent back as a valid tagI.
Bytes ChannelHandshake::InitiatorTag() const
{
    Bytes finished = HkdfExpand(prk_, LvCat({ToBytes(kLabel), ToBytes("initiator finished"), th1_}), 32);
    Bytes tag = HmacSha512(finished, th2_);
    tag.resize(kTagSize);
    Wipe(finished);
    return tag;
}

void ChannelHandshake::DeriveRecordKeys()
{
    const Bytes label = ToBytes(kLabel);
    auto expand = [&](const char* what, size_t n) { return HkdfExpand(prk_, LvCat({label, ToBytes(what), th2_}), n); };
    // Both sides derive the same two directions, each held in the send fields of a temporary. The
    // role then decides which one is for sending and which for receiving.
    ChannelKeys i2r, r2i;
    CopyInto(i2r.sendKey, expand("initiator to responder key", 32));
    CopyInto(i2r.sendIv, expand("initiator to responder iv", 12));
    CopyInto(r2i.sendKey, expand("responder to initiator key", 32));
    CopyInto(r2i.sendIv, expand("responder to initiator iv", 12));
    const bool initiator = role_ == Role::Initiator;
    keys_.sendKey = initiator ? i2r.sendKey : r2i.sendKey;
    keys_.sendIv = initiator ? i2r.sendIv : r2i.sendIv;
    keys_.receiveKey = initiator ? r2i.sendKey : i2r.sendKey;
    keys_.receiveIv = initiator ? r2i.sendIv : i2r.sendIv;
    // AES-GCM needs both offers; if either side lacks it, both choose ChaCha20-Poly1305.
    keys_.suite = offerAesGcm_ && peerOffersAesGcm_ ? RecordSuite::Aes256Gcm : RecordSuite::ChaCha20Poly1305;
    std::copy(th2_.begin(), th2_.begin() + keys_.channelBinding.size(), keys_.channelBinding.begin());
}

Bytes ChannelHandshake::HandleMessage1(std::span<const uint8_t> message)
{
    const std::optional<Bytes> id = PeekInitiatorId(message);
    // A connection from someone else than the manager we hold the key for.
    if (!id || *id != initiatorId_) {
        return Fail();
    }
    peerOffersAesGcm_ = (message[1] & kFlagAesGcm) != 0;
    // Must be stored before the secrets are derived, since th1_ hashes it.
    message1_.assign(message.begin(), message.end());
    message2Body_ = {kMessage2, static_cast<uint8_t>(offerAesGcm_ ? kFlagAesGcm : 0)};
    Append(message2Body_, nonce_);
    Append(message2Body_, ephemeralPublic_);
    // The id has a variable length, so the peer's public key is located from the end of the
    // message.
    if (!DeriveHandshakeSecrets(message.data() + message.size() - kPublicSize)) {
        return Fail();
    }
    step_ = Step::AwaitMessage3;
    Bytes reply = message2Body_;
    Append(reply, tagR_);
    return reply;
}

Bytes ChannelHandshake::HandleMessage2(std::span<const uint8_t> message)
{
    if (message.size() != kMessage2Size || message[0] != kMessage2) {
        return Fail();
    }
    peerOffersAesGcm_ = (message[1] & kFlagAesGcm) != 0;
    // The tag is left out, because it is computed from a hash over this body.
    message2Body_.assign(message.begin(), message.begin() + kMessage2BodySize);
    if (!DeriveHandshakeSecrets(message.data() + 2 + kNonceSize)) {
        return Fail();
    }
    // tagR_ is what this side expects from its own key and transcript. A wrong pairing key shows
    // up here, before message 3 or any record key exists.
    if (sodium_memcmp(tagR_.data(), message.data() + kMessage2BodySize, kTagSize) != 0) {
        return Fail();
    }
    Bytes reply{kMessage3};
    Append(reply, InitiatorTag());
    // Has to precede WipeSecrets(), which clears prk_.
    DeriveRecordKeys();
    WipeSecrets();
    // The initiator succeeds on producing message 3, before the responder has checked it, so the
    // responder may still fail.
    status_ = Status::Succeeded;
    step_ = Step::Done;
    return reply;
}

Bytes ChannelHandshake::HandleMessage3(std::span<const uint8_t> message)
{
    if (message.size() != kMessage3Size || message[0] != kMessage3) {
        return Fail();
    }
    const Bytes expected = InitiatorTag();
    if (sodium_memcmp(expected.data(), message.data() + 1, kTagSize) != 0) {
        return Fail();
    }
    DeriveRecordKeys();
    WipeSecrets();
    status_ = Status::Succeeded;
    step_ = Step::Done;
    // Nothing is left to send: the initiator finished when it made message 3.
    return {};
}

ChannelKeys ChannelHandshake::Keys() const
{
    if (status_ != Status::Succeeded) {
        throw std::logic_error("channel handshake has not succeeded");
    }
    return keys_;
}

}  // namespace zorvinka::tether::crypto

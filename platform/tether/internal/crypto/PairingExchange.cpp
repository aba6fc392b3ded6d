// State machine of the PIN pairing run; see the header for the wire format.
#include "tether/internal/crypto/PairingExchange.h"
#include "tether/internal/crypto/MessageRouting.h"

#include <sodium.h>

#include "tether/internal/crypto/Cpace.h"
#include "tether/internal/crypto/Kdf.h"

namespace zorvinka::tether::crypto {

namespace {

// Runs one PIN pairing as a state machine. The constructor prepares the associated data, the
// secret scalar and this side's share; Start sends the initiator's share, and OnMessage passes
// each message to the handler that step_ calls for. The handlers derive isk_ and macKey_ from the
// peer's share and check its tag, after which Succeed turns isk_ into pairingKey_. Rejected input
// ends in Fail, which wipes the secrets and closes the run.
constexpr char kLabel[] = "ZT-TETHER-PAIR/1";
constexpr char kKeyLabel[] = "ZT-TETHER-PAIR/1 pairing key";
constexpr uint8_t kMessage1 = 0x01;
constexpr uint8_t kMessage2 = 0x02;
constexpr uint8_t kMessage3 = 0x03;
constexpr size_t kTagSize = crypto_auth_hmacsha512_BYTES;
// With 32-byte shares and 64-byte tags the three messages are 33, 97 and 65 bytes. The handlers
// insist on the exact size before they index into a message.
constexpr size_t kMessage1Size = 1 + kCpacePointSize;
constexpr size_t kMessage2Size = 1 + kCpacePointSize + kTagSize;
constexpr size_t kMessage3Size = 1 + kTagSize;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace

PairingExchange::PairingExchange(Role role, std::string_view password, Bytes sid, Bytes initiatorId, Bytes responderId,
                                 const RandomSource& random)
    : role_(role), sid_(std::move(sid)), initiatorId_(std::move(initiatorId)), responderId_(std::move(responderId))
{
    // An initiator has to call Start before it can accept anything: a message routed while step_
    // is Start fails the run.
    step_ = role_ == Role::Initiator ? Step::Start : Step::AwaitMessage1;
    EnsureSodium();
    const Bytes label = ToBytes(kLabel);
    // The role word keeps the two strings different even if both ids are equal, so a side's own
    // tag sent back to it does not match the one it expects.
    ADa_ = LvCat({label, ToBytes("initiator"), initiatorId_});
    ADb_ = LvCat({label, ToBytes("responder"), responderId_});
    Bytes prs = ToBytes(password);
    // As sensitive as the PIN: whoever has it can test PIN guesses offline.
    Bytes generator = CalculateGenerator(prs, LvCat({label, initiatorId_, responderId_}), sid_);
    Wipe(prs);
    scalar_ = SampleScalar(random);
    ownShare_ = ScalarMult(scalar_, generator);
    Wipe(generator);
}

PairingExchange::~PairingExchange()
{
    WipeSecrets();
    Wipe(pairingKey_);
}

void PairingExchange::WipeSecrets()
{
    Wipe(scalar_);
    Wipe(isk_);
    Wipe(macKey_);
}

Bytes PairingExchange::Fail()
{
    // Read before status_ changes, since only a run still in progress answers with the abort byte.
    // Failing after success returns nothing but still wipes pairingKey_, so the caller must take
    // its copy of the key before passing in further messages.
    const bool wasRunning = status_ == Status::InProgress;
    status_ = Status::Failed;
    step_ = Step::Done;
    WipeSecrets();
    Wipe(pairingKey_);
    // Tell the peer once, so it does not wait for its deadline.
    return wasRunning ? Bytes{kAbortMessage} : Bytes{};
}

Bytes PairingExchange::Start()
{
    // ScalarMult reports failure as an empty buffer; stopping here keeps message 1 from going out
    // without a share.
    if (ownShare_.empty()) {
        return Fail();
    }
    if (role_ == Role::Responder) {
        // Nothing to say first; the call is optional for a responder.
        return step_ == Step::AwaitMessage1 ? Bytes{} : Fail();
    }
    if (step_ != Step::Start) {
        return Fail();
    }
    step_ = Step::AwaitMessage2;
    return Concat({Bytes{kMessage1}, ownShare_});
}

Bytes PairingExchange::OnMessage(std::span<const uint8_t> message)
{
    static constexpr ExchangeRoutes<PairingExchange> kRoutes{&PairingExchange::Fail, &PairingExchange::HandleMessage1,
                                                             &PairingExchange::HandleMessage2,
                                                             &PairingExchange::HandleMessage3};
    return RouteExchangeMessage(*this, status_ == Status::InProgress, step_, kRoutes, message);
}

void PairingExchange::DeriveSecrets(const Bytes& K)
{
    // Both ends must hash the shares in the same order, initiator first, so own and peer swap
    // places with the role.
    const Bytes& Ya = role_ == Role::Initiator ? ownShare_ : peerShare_;
    const Bytes& Yb = role_ == Role::Initiator ? peerShare_ : ownShare_;
    isk_ = IskIr(sid_, K, Ya, ADa_, Yb, ADb_);
    const Bytes prefix = ToBytes("CPaceMac");
    Bytes macInput;
    macInput.reserve(prefix.size() + sid_.size() + isk_.size());  // no stray copies of ISK
    macInput.insert(macInput.end(), prefix.begin(), prefix.end());
    macInput.insert(macInput.end(), sid_.begin(), sid_.end());
    macInput.insert(macInput.end(), isk_.begin(), isk_.end());
    macKey_ = Sha512(macInput);
    Wipe(macInput);
}

void PairingExchange::Succeed()
{
    // Needs isk_, so it runs before WipeSecrets. The ids enter the info string initiator first on
    // both sides, which ties the key to this pair and gives both the same 32 bytes.
    Bytes prk = HkdfExtract(sid_, isk_);
    pairingKey_ = HkdfExpand(prk, LvCat({ToBytes(kKeyLabel), initiatorId_, responderId_}), kKeySize);
    Wipe(prk);
    WipeSecrets();
    status_ = Status::Succeeded;
    step_ = Step::Done;
}

// Valid only between DeriveSecrets and WipeSecrets, while macKey_ is set. The length prefixes from
// LvCat keep the boundary between share and associated data unambiguous.
Bytes PairingExchange::Tag(const Bytes& Y, const Bytes& AD) const { return HmacSha512(macKey_, LvCat({Y, AD})); }

Bytes PairingExchange::HandleMessage1(std::span<const uint8_t> message)
{
    if (message.size() != kMessage1Size || message[0] != kMessage1) {
        return Fail();
    }
    peerShare_.assign(message.begin() + 1, message.end());
    std::optional<Bytes> K = ScalarMultVfy(scalar_, peerShare_);
    if (!K) {
        return Fail();
    }
    DeriveSecrets(*K);
    Wipe(*K);
    // The scalar is needed for one multiplication only; isk_ and macKey_ must live on until
    // message 3 has been checked.
    Wipe(scalar_);
    step_ = Step::AwaitMessage3;
    return Concat({Bytes{kMessage2}, ownShare_, Tag(ownShare_, ADb_)});
}

Bytes PairingExchange::HandleMessage2(std::span<const uint8_t> message)
{
    if (message.size() != kMessage2Size || message[0] != kMessage2) {
        return Fail();
    }
    peerShare_.assign(message.begin() + 1, message.begin() + 1 + kCpacePointSize);
    std::optional<Bytes> K = ScalarMultVfy(scalar_, peerShare_);
    if (!K) {
        return Fail();
    }
    DeriveSecrets(*K);
    Wipe(*K);
    Wipe(scalar_);
    // A match shows that the responder derived the same macKey_. It is checked before this side's
    // own tag is made, so a peer with a wrong PIN gets only the abort byte.
    const Bytes expected = Tag(peerShare_, ADb_);
    if (sodium_memcmp(expected.data(), message.data() + 1 + kCpacePointSize, kTagSize) != 0) {
        return Fail();
    }
    // Build the reply before calling Succeed, which wipes the macKey_ that Tag depends on.
    Bytes reply = Concat({Bytes{kMessage3}, Tag(ownShare_, ADa_)});
    Succeed();
    return reply;
}

Bytes PairingExchange::HandleMessage3(std::span<const uint8_t> message)
{
    if (message.size() != kMessage3Size || message[0] != kMessage3) {
        return Fail();
    }
    // peerShare_ still holds the initiator's share from message 1. The responder reaches Succeeded
    // only through this comparison, which sodium_memcmp does in constant time.
    const Bytes expected = Tag(peerShare_, ADa_);
    if (sodium_memcmp(expected.data(), message.data() + 1, kTagSize) != 0) {
        return Fail();
    }
    Succeed();
    return {};
}

}  // namespace zorvinka::tether::crypto

// PIN pairing: matching PINs give both sides the same key, anything else
// (wrong PIN, altered, cut, replayed or misplaced messages) leaves both
// without one.
#include <gtest/gtest.h>

#include <functional>

#include <sodium.h>

#include "TestSupport.h"
#include "tether/internal/crypto/PairingExchange.h"

namespace zorvinka::tether::crypto {
namespace {

using test::FromHex;
using test::Text;
using Role = PairingExchange::Role;
using Status = PairingExchange::Status;

// Each exchange in this file uses this 32-byte sid, except where DisagreeingContextFails gives the
// responder a reversed one.
const Bytes kSid = FromHex("0011223344556677889900aabbccddeeff0102030405060708090a0b0c0d0e0f");
// The two ids have the same length but differ in every byte, so a side that mixes them up works on
// different input and cannot match its peer by accident.
const Bytes kInitiatorId = FromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
const Bytes kResponderId = FromHex("b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");

using test::Mutation;

// The two statuses have no initialiser, so they hold no usable value until PlayExchange has filled
// in the struct; Exchange then adds the keys.
struct Outcome {
    Status initiator;
    Status responder;
    Bytes initiatorKey;
    Bytes responderKey;
    std::vector<Bytes> messages;  // as delivered, in order
};

// Plays the messages back and forth until one side has nothing more to say;
// the message of step `tamperStep` (1-based) goes through `mutate` first.
Outcome Exchange(PairingExchange& initiator, PairingExchange& responder, int tamperStep = 0,
                 const Mutation& mutate = {}, const std::vector<Bytes>& earlierRun = {})
{
    Outcome out;
    test::PlayExchange(initiator, responder, out, tamperStep, mutate, earlierRun);
    // The keys are read once the play has ended and stored in the Outcome, because Pair destroys
    // both exchanges when it returns.
    out.initiatorKey = initiator.PairingKey();
    out.responderKey = responder.PairingKey();
    return out;
}

// Builds a new pair for each call and gives both sides the same sid and ids, so the PINs, the
// mutation and the fresh randomness are all that can differ between two runs. Tests that need the
// exchange objects afterwards call Exchange instead.
Outcome Pair(std::string_view initiatorPin, std::string_view responderPin, int tamperStep = 0,
             const Mutation& mutate = {}, const std::vector<Bytes>& earlierRun = {})
{
    PairingExchange initiator(Role::Initiator, initiatorPin, kSid, kInitiatorId, kResponderId);
    PairingExchange responder(Role::Responder, responderPin, kSid, kInitiatorId, kResponderId);
    return Exchange(initiator, responder, tamperStep, mutate, earlierRun);
}

// Status and key are checked separately, since a side that reports Failed but still hands out a
// key would be a failure too. When message 3 is the one altered, the initiator has already
// succeeded on sending it, so these checks also require that success to be withdrawn and its key
// dropped.
void ExpectNobodyPaired(const Outcome& out)
{
    EXPECT_EQ(out.initiator, Status::Failed);
    EXPECT_EQ(out.responder, Status::Failed);
    EXPECT_TRUE(out.initiatorKey.empty());
    EXPECT_TRUE(out.responderKey.empty());
}

TEST(PairingExchange, MatchingPinsGiveBothSidesTheSameKey)
{
    const Outcome out = Pair("123", "123");
    ASSERT_EQ(out.initiator, Status::Succeeded);
    ASSERT_EQ(out.responder, Status::Succeeded);
    EXPECT_EQ(out.initiatorKey.size(), PairingExchange::kKeySize);
    EXPECT_EQ(out.initiatorKey, out.responderKey);
    // This has to be an ASSERT, because the indexing below would run past the end of the vector if
    // a message were missing.
    ASSERT_EQ(out.messages.size(), 3u);
    // Type byte plus a 32-byte point: 1 + 32 = 33. Message 2 adds a 64-byte tag, 1 + 32 + 64 = 97,
    // and message 3 has the tag but no point, 1 + 64 = 65.
    EXPECT_EQ(out.messages[0].size(), 33u);
    EXPECT_EQ(out.messages[1].size(), 97u);
    EXPECT_EQ(out.messages[2].size(), 65u);
}

TEST(PairingExchange, EveryRunGivesAFreshKey)
{
    const Outcome first = Pair("123", "123");
    const Outcome second = Pair("123", "123");
    // Without this, a failed second run would pass the comparison below, because its empty key
    // differs from a real one.
    ASSERT_EQ(second.initiator, Status::Succeeded);
    EXPECT_NE(first.initiatorKey, second.initiatorKey);
    // PIN, sid and ids are equal in both runs, so the first messages can differ only through the
    // randomness each initiator draws for itself.
    EXPECT_NE(first.messages[0], second.messages[0]);
}

TEST(PairingExchange, PinDoesNotAppearInAnyMessage)
{
    // The PIN is long on purpose: one or two characters could turn up by chance among the
    // random-looking bytes of a message.
    const std::string pin = "PIN-that-is-long-enough-to-spot";
    const Outcome out = Pair(pin, pin);
    for (const Bytes& message : out.messages) {
        // Building the string from iterators keeps zero bytes, so the search covers the whole
        // message instead of stopping at the first NUL. Looking for just the first eight
        // characters also catches a PIN that was only partly copied.
        const std::string text(message.begin(), message.end());
        EXPECT_EQ(text.find("PIN-that"), std::string::npos);
    }
}

// The PINs are std::string rather than char pointers so that a case can carry a NUL inside the
// PIN.
struct PinCase {
    const char* name;
    std::string initiatorPin;
    std::string responderPin;
    bool pairs;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown as
// a dump of the struct's bytes.
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PairingPins : public ::testing::TestWithParam<PinCase> {};

TEST_P(PairingPins, PairOnlyWhenIdentical)
{
    const Outcome out = Pair(GetParam().initiatorPin, GetParam().responderPin);
    if (GetParam().pairs) {
        EXPECT_EQ(out.initiator, Status::Succeeded);
        EXPECT_EQ(out.responder, Status::Succeeded);
        EXPECT_EQ(out.initiatorKey, out.responderKey);
        // Two empty keys would pass the equality check above, so this line shows that there really
        // is a key.
        EXPECT_FALSE(out.initiatorKey.empty());
    } else {
        // The responder cannot notice a wrong PIN from message 1, which carries a point but no
        // tag. It answers as usual and fails only when the initiator's abort arrives in place of
        // message 3.
        ExpectNobodyPaired(out);
        // The initiator notices at message 2 and only sends the abort.
        ASSERT_EQ(out.messages.size(), 3u);
        EXPECT_EQ(out.messages[2], Bytes{PairingExchange::kAbortMessage});
    }
}

// PINs are compared as exact bytes: no trimming, no case folding, no reading as a number, and two
// empty PINs do pair. EmbeddedNul passes the length 3 explicitly, as the string would otherwise
// end at the NUL and equal "1". Its literal is split in two because "\02" would be read as a
// single octal escape.
INSTANTIATE_TEST_SUITE_P(Pins, PairingPins,
                         ::testing::Values(PinCase{"Same", "123", "123", true}, PinCase{"Wrong", "123", "124", false},
                                           PinCase{"TrailingSpace", "123", "123 ", false},
                                           PinCase{"LeadingZeroDropped", "012", "12", false},
                                           PinCase{"BothEmpty", "", "", true}, PinCase{"OneEmpty", "", "0", false},
                                           PinCase{"Utf8", "p\xC3\xA4ss", "p\xC3\xA4ss", true},
                                           PinCase{"EmbeddedNul",
                                                   std::string("1\0"
                                                               "2",
                                                               3),
                                                   "1", false},
                                           PinCase{"CaseMatters", "abc", "ABC", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PairingExchange, DisagreeingContextFails)
{
    // The sid starts with 00 and ends with 0f, so the reversed copy is certain to differ while
    // keeping the same length.
    const Bytes otherSid(kSid.rbegin(), kSid.rend());
    struct Variant {
        Bytes sid, initiatorId, responderId;
    };
    // Only the responder's view changes: first the sid, then the initiator id alone, then the
    // responder id alone. The last variant has both correct ids in swapped places, which would
    // slip through if the order of the ids did not count.
    const Variant variants[] = {
        {otherSid, kInitiatorId, kResponderId},
        {kSid, kResponderId, kResponderId},
        {kSid, kInitiatorId, kInitiatorId},
        {kSid, kResponderId, kInitiatorId},
    };
    for (const Variant& v : variants) {
        PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
        PairingExchange responder(Role::Responder, "123", v.sid, v.initiatorId, v.responderId);
        ExpectNobodyPaired(Exchange(initiator, responder));
    }
}

// One altered message per case: `step` chooses which one and is passed on as `tamperStep`, and
// `mutate` edits it before delivery.
struct TamperCase {
    const char* name;
    int step;  // 1: I->R Ya, 2: R->I Yb+tag, 3: I->R tag
    Mutation mutate;
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class PairingTampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(PairingTampering, NobodyPairs)
{
    // The earlier run shares PIN, sid and ids with the one under test, so its messages are genuine
    // and well formed; only the randomness behind them differs.
    const std::vector<Bytes> earlier = Pair("123", "123").messages;
    ExpectNobodyPaired(Pair("123", "123", GetParam().step, GetParam().mutate, earlier));
}

// XOR with 1 is sure to change the byte, and at() throws instead of writing out of bounds if a
// message is shorter than expected.
void FlipByte(Bytes& m, size_t at) { m.at(at) ^= 0x01; }

// Flipping the low bit turns type 1 into 0, 2 into 3 and 3 into 2, so messages 2 and 3 end up with
// each other's type while keeping their own length.
const Mutation kFlipType = [](Bytes& m, const auto&) { FlipByte(m, 0); };
// Byte 1 starts the point in messages 1 and 2 but the tag in message 3. For a point, the flip
// makes the first byte odd, which no canonical ristretto255 encoding has, so the point cannot be
// decoded.
const Mutation kFlipFirstBody = [](Bytes& m, const auto&) { FlipByte(m, 1); };
// In message 1 this hits the end of the point, and the result may still decode to a different
// point; the run then has to fail later, at the tag check. In messages 2 and 3 it hits the tag
// itself.
const Mutation kFlipLast = [](Bytes& m, const auto&) { FlipByte(m, m.size() - 1); };
const Mutation kTruncate = [](Bytes& m, const auto&) { m.pop_back(); };
const Mutation kOnlyType = [](Bytes& m, const auto&) { m.resize(1); };
const Mutation kOversize = [](Bytes& m, const auto&) { m.push_back(0); };
const Mutation kDoubled = [](Bytes& m, const auto&) { m.insert(m.end(), m.begin(), m.end()); };
const Mutation kEmpty = [](Bytes& m, const auto&) { m.clear(); };
// Thirty-two zero bytes are the valid ristretto255 encoding of the identity. It decodes, but gives
// the same shared point whatever the scalar, so it must be refused explicitly. The message needs
// at least 33 bytes, which holds for steps 1 and 2, where this is used.
const Mutation kIdentityPoint = [](Bytes& m, const auto&) { std::fill(m.begin() + 1, m.begin() + 33, 0); };
const Mutation kInvalidPoint = [](Bytes& m, const auto&) {
    // These 32 bytes replace exactly the point at offsets 1 to 32; the type byte, and the tag in
    // message 2, stay genuine.
    const Bytes y1 = FromHex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
    std::copy(y1.begin(), y1.end(), m.begin() + 1);
};
// The message of `step` from an earlier, successful run with the same PIN,
// sid and ids: a replay when it is the same step, misplaced otherwise.
Mutation FromEarlierRun(int step)
{
    // `step` is captured by value because the lambda outlives this call. Steps count from 1, so
    // step 3 reads index 2; at() throws if no earlier run was supplied.
    return [step](Bytes& m, const std::vector<Bytes>& earlier) { m = earlier.at(step - 1); };
}

// M1Replayed is a valid message 1, so the responder answers it; the run breaks when the initiator
// checks a tag made for another share. M3Replayed fails because its tag belongs to the earlier
// run's key.
INSTANTIATE_TEST_SUITE_P(
    Messages, PairingTampering,
    ::testing::Values(TamperCase{"M1WrongType", 1, kFlipType}, TamperCase{"M1AlteredPoint", 1, kFlipFirstBody},
                      TamperCase{"M1AlteredPointEnd", 1, kFlipLast}, TamperCase{"M1Truncated", 1, kTruncate},
                      TamperCase{"M1OnlyType", 1, kOnlyType}, TamperCase{"M1Oversized", 1, kOversize},
                      TamperCase{"M1Doubled", 1, kDoubled}, TamperCase{"M1Empty", 1, kEmpty},
                      TamperCase{"M1IdentityPoint", 1, kIdentityPoint}, TamperCase{"M1InvalidPoint", 1, kInvalidPoint},
                      TamperCase{"M1Replayed", 1, FromEarlierRun(1)}, TamperCase{"M1IsM3", 1, FromEarlierRun(3)},
                      TamperCase{"M2WrongType", 2, kFlipType}, TamperCase{"M2AlteredPoint", 2, kFlipFirstBody},
                      TamperCase{"M2AlteredTag", 2, kFlipLast}, TamperCase{"M2Truncated", 2, kTruncate},
                      TamperCase{"M2Oversized", 2, kOversize}, TamperCase{"M2Empty", 2, kEmpty},
                      TamperCase{"M2IdentityPoint", 2, kIdentityPoint}, TamperCase{"M2InvalidPoint", 2, kInvalidPoint},
                      TamperCase{"M2Replayed", 2, FromEarlierRun(2)}, TamperCase{"M2IsM1", 2, FromEarlierRun(1)},
                      TamperCase{"M3WrongType", 3, kFlipType}, TamperCase{"M3AlteredTag", 3, kFlipFirstBody},
                      TamperCase{"M3AlteredTagEnd", 3, kFlipLast}, TamperCase{"M3Truncated", 3, kTruncate},
                      TamperCase{"M3Oversized", 3, kOversize}, TamperCase{"M3Empty", 3, kEmpty},
                      TamperCase{"M3Replayed", 3, FromEarlierRun(3)}, TamperCase{"M3IsM1", 3, FromEarlierRun(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the number of the message that is replaced by an abort.
class PairingInjectedAbort : public ::testing::TestWithParam<int> {};

TEST_P(PairingInjectedAbort, ReceiverFailsWithoutAnswering)
{
    PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    PairingExchange responder(Role::Responder, "123", kSid, kInitiatorId, kResponderId);
    const Bytes abort{PairingExchange::kAbortMessage};
    Bytes m = initiator.Start();
    // Delivers the messages before the replaced one. For 3, the responder takes message 1 and the
    // initiator message 2, leaving message 3 in `m` undelivered; for 1 the loop does not run.
    for (int step = 1; step < GetParam(); ++step) {
        m = (step % 2 == 1 ? responder : initiator).OnMessage(m);
    }
    // Messages 1 and 3 go to the responder, message 2 to the initiator.
    PairingExchange& receiver = GetParam() % 2 == 1 ? responder : initiator;
    // An abort gets no reply, so two sides cannot keep sending aborts to each other.
    EXPECT_TRUE(receiver.OnMessage(abort).empty());
    EXPECT_EQ(receiver.CurrentStatus(), Status::Failed);
    EXPECT_TRUE(receiver.PairingKey().empty());
    // The sender of the lost message cannot know: after message 3 the
    // initiator holds a key the responder does not (see CRYPTO.md).
    PairingExchange& sender = GetParam() % 2 == 1 ? initiator : responder;
    EXPECT_EQ(sender.CurrentStatus(), GetParam() == 3 ? Status::Succeeded : Status::InProgress);
}

INSTANTIATE_TEST_SUITE_P(InsteadOfMessage, PairingInjectedAbort, ::testing::Values(1, 2, 3));

TEST(PairingExchange, MessageAfterTheRunEndsFailsIt)
{
    PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    PairingExchange responder(Role::Responder, "123", kSid, kInitiatorId, kResponderId);
    const Outcome out = Exchange(initiator, responder);
    ASSERT_EQ(out.responder, Status::Succeeded);
    // A replayed message 3 must not be taken as a second confirmation.
    EXPECT_TRUE(responder.OnMessage(out.messages[2]).empty());
    // Success is not final: this extra message takes the key away again, so a caller has to fetch
    // the key before passing in more input.
    EXPECT_EQ(responder.CurrentStatus(), Status::Failed);
    EXPECT_TRUE(responder.PairingKey().empty());
}

TEST(PairingExchange, DuplicateFirstMessageFailsTheResponder)
{
    PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    PairingExchange responder(Role::Responder, "123", kSid, kInitiatorId, kResponderId);
    const Bytes m1 = initiator.Start();
    EXPECT_EQ(responder.OnMessage(m1).size(), 97u);
    // The same bytes were fine a moment ago, but the responder now waits for message 3. While the
    // run is still open it replies with an abort, whereas after a finished run it returns nothing.
    EXPECT_EQ(responder.OnMessage(m1), Bytes{PairingExchange::kAbortMessage});
    EXPECT_EQ(responder.CurrentStatus(), Status::Failed);
}

TEST(PairingExchange, ReflectedFirstMessageFailsTheInitiator)
{
    PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    const Bytes m1 = initiator.Start();
    // The initiator waits for a 97-byte message of type 2, while its own first message has 33
    // bytes and type 1.
    initiator.OnMessage(m1);
    EXPECT_EQ(initiator.CurrentStatus(), Status::Failed);
}

TEST(PairingExchange, MisusedStartFails)
{
    PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    EXPECT_FALSE(initiator.Start().empty());
    // A second Start spoils a run that was fine until then, rather than restarting it or repeating
    // message 1.
    initiator.Start();
    EXPECT_EQ(initiator.CurrentStatus(), Status::Failed);

    PairingExchange early(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    // The parentheses make 97 bytes of value 2, which is the size and type of a real message 2, so
    // its outer form alone does not give it away.
    early.OnMessage(Bytes(97, 2));
    EXPECT_EQ(early.CurrentStatus(), Status::Failed);
}

TEST(PairingExchange, ResponderNeedNotCallStart)
{
    PairingExchange initiator(Role::Initiator, "123", kSid, kInitiatorId, kResponderId);
    PairingExchange responder(Role::Responder, "123", kSid, kInitiatorId, kResponderId);
    // The calls run from the inside out: Start gives message 1, the responder turns it into
    // message 2, and the initiator turns that into message 3.
    const Bytes m3 = initiator.OnMessage(responder.OnMessage(initiator.Start()));
    EXPECT_TRUE(responder.OnMessage(m3).empty());
    EXPECT_EQ(responder.CurrentStatus(), Status::Succeeded);
    EXPECT_EQ(initiator.PairingKey(), responder.PairingKey());
}

TEST(PairingExchange, SurvivesArbitraryInput)
{
    // Random garbage of every size around the real ones, at every step.
    for (size_t size : {0, 1, 2, 32, 33, 34, 64, 65, 66, 96, 97, 98, 200, 4096}) {
        // Types 1 to 3 are the real ones, the others are unknown. With 14 sizes this makes 84
        // rounds, each with new objects because a failed exchange cannot be used again.
        for (uint8_t type : {0x00, 0x01, 0x02, 0x03, 0x7F, 0xFF}) {
            Bytes garbage(size);
            if (!garbage.empty()) {
                randombytes_buf(garbage.data(), garbage.size());
                // Set after the random fill, which would otherwise overwrite it; an empty message
                // has no type byte to set.
                garbage[0] = type;
            }
            PairingExchange responder(Role::Responder, "1", kSid, kInitiatorId, kResponderId);
            responder.OnMessage(garbage);
            PairingExchange initiator(Role::Initiator, "1", kSid, kInitiatorId, kResponderId);
            // Start comes first so that the initiator is really waiting for message 2 and the
            // garbage reaches its parsing.
            initiator.Start();
            initiator.OnMessage(garbage);
            EXPECT_EQ(initiator.CurrentStatus(), Status::Failed);
            EXPECT_TRUE(initiator.PairingKey().empty());
            // Only 33 bytes of type 1 can get here, and only about one random 32-byte string in 16
            // is a valid point, so many test runs never enter this branch.
            if (responder.CurrentStatus() != Status::Failed) {
                // A well-formed random point is a valid message 1; the run
                // must still fail at message 3.
                EXPECT_EQ(responder.CurrentStatus(), Status::InProgress);
                responder.OnMessage(garbage);
                EXPECT_EQ(responder.CurrentStatus(), Status::Failed);
            }
        }
    }
}

}  // namespace
}  // namespace zorvinka::tether::crypto

// Per-connection handshake: only holders of the same pairing key finish it,
// they agree on crossed per-direction keys and the record suite, and nothing
// recorded from another connection can be replayed into a new one.
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "tether/internal/crypto/ChannelHandshake.h"

namespace zorvinka::tether::crypto {
namespace {

using test::FromHex;
using Role = ChannelHandshake::Role;
using Status = ChannelHandshake::Status;

// Both sides share this 32-byte key in every test but the ones that pass another key or none. The
// two 16-byte ids differ from each other, so a test can swap one for the other to make the sides
// disagree.
const Bytes kPairingKey = FromHex("5f0e2a4c1b3d7968a7b6c5d4e3f2019876543210fedcba9876543210fedcba98");
const Bytes kInitiatorId = FromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
const Bytes kResponderId = FromHex("b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");

using test::Mutation;

// What one run left behind: each side's final status and the messages in the order they were sent.
// The message of step n sits at index n - 1, so the responder's hello and tag is messages[1].
struct Outcome {
    Status initiator;
    Status responder;
    std::vector<Bytes> messages;
};

// Runs the handshake between two objects the caller owns. They are taken by reference so that the
// caller can still read Keys() afterwards. Steps count from 1, so the default tamperStep of 0
// names no message.
Outcome Exchange(ChannelHandshake& initiator, ChannelHandshake& responder, int tamperStep = 0,
                 const Mutation& mutate = {}, const std::vector<Bytes>& earlierRun = {})
{
    Outcome out;
    test::PlayExchange(initiator, responder, out, tamperStep, mutate, earlierRun);
    return out;
}

// Builds both sides itself and drops them on return, so it suits tests that look only at statuses
// and messages. A test that needs the derived keys has to build the two sides and call Exchange.
Outcome Connect(const Bytes& initiatorKey = kPairingKey, const Bytes& responderKey = kPairingKey, int tamperStep = 0,
                const Mutation& mutate = {}, const std::vector<Bytes>& earlierRun = {})
{
    ChannelHandshake initiator(Role::Initiator, initiatorKey, kInitiatorId, kResponderId);
    ChannelHandshake responder(Role::Responder, responderKey, kInitiatorId, kResponderId);
    return Exchange(initiator, responder, tamperStep, mutate, earlierRun);
}

// Both sides must reach Failed. A side left InProgress fails the check too, so a handshake that
// merely stalls does not count as a refusal.
void ExpectBothFailed(const Outcome& out)
{
    EXPECT_EQ(out.initiator, Status::Failed);
    EXPECT_EQ(out.responder, Status::Failed);
}

TEST(ChannelHandshake, SamePairingKeyGivesCrossedKeys)
{
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    ChannelHandshake responder(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
    const Outcome out = Exchange(initiator, responder);
    ASSERT_EQ(out.initiator, Status::Succeeded);
    ASSERT_EQ(out.responder, Status::Succeeded);
    ASSERT_EQ(out.messages.size(), 3u);

    const ChannelKeys i = initiator.Keys();
    const ChannelKeys r = responder.Keys();
    // What one side sends with, the other receives with, for the key and the IV alike. The two
    // directions must also differ, or both sides would encrypt under one key.
    EXPECT_EQ(i.sendKey, r.receiveKey);
    EXPECT_EQ(i.sendIv, r.receiveIv);
    EXPECT_EQ(i.receiveKey, r.sendKey);
    EXPECT_EQ(i.receiveIv, r.sendIv);
    EXPECT_NE(i.sendKey, i.receiveKey);
    EXPECT_EQ(i.channelBinding, r.channelBinding);
    EXPECT_EQ(i.suite, r.suite);
}

TEST(ChannelHandshake, KeysAreFreshPerConnection)
{
    ChannelHandshake i1(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    ChannelHandshake r1(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
    ChannelHandshake i2(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    ChannelHandshake r2(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
    // Both runs use the same pairing key and ids, so only what each connection draws at random can
    // make the keys differ. The handshakes are named objects because their keys are compared after
    // both runs.
    ASSERT_EQ(Exchange(i1, r1).initiator, Status::Succeeded);
    ASSERT_EQ(Exchange(i2, r2).initiator, Status::Succeeded);
    EXPECT_NE(i1.Keys().sendKey, i2.Keys().sendKey);
    EXPECT_NE(i1.Keys().receiveKey, i2.Keys().receiveKey);
    EXPECT_NE(i1.Keys().channelBinding, i2.Keys().channelBinding);
}

TEST(ChannelHandshake, AnotherPairingKeyFailsBothSides)
{
    Bytes other = kPairingKey;
    // One flipped bit in a middle byte is enough: the pairing key goes into the key derivation
    // whole, so a near miss yields an unrelated tag.
    other[17] ^= 0x20;
    const Outcome out = Connect(kPairingKey, other);
    ExpectBothFailed(out);
    // The initiator checks the responder's tag and never sends its own.
    ASSERT_EQ(out.messages.size(), 3u);
    // The third message is the one-byte abort in place of the initiator's tag. It is also how the
    // responder learns of the failure, as it has no reason of its own to fail before message 3.
    EXPECT_EQ(out.messages[2], Bytes{ChannelHandshake::kAbortMessage});
}

TEST(ChannelHandshake, ResponderExpectingAnotherManagerRefusesAtOnce)
{
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    // The responder is told to expect kResponderId as the initiator, while message 1 carries
    // kInitiatorId. The id travels in the clear in message 1, so the mismatch shows before any key
    // is derived.
    ChannelHandshake responder(Role::Responder, kPairingKey, kResponderId, kResponderId);
    // No tag goes out to a manager we did not expect.
    EXPECT_EQ(responder.OnMessage(initiator.Start()), Bytes{ChannelHandshake::kAbortMessage});
    EXPECT_EQ(responder.CurrentStatus(), Status::Failed);
}

TEST(ChannelHandshake, DisagreeingResponderIdFails)
{
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    // No message carries the responder's id; it only enters the transcript hash. The responder
    // therefore answers message 1 as usual, and the mismatch surfaces when the initiator checks
    // the responder's tag.
    ChannelHandshake responder(Role::Responder, kPairingKey, kInitiatorId, kInitiatorId);
    ExpectBothFailed(Exchange(initiator, responder));
}

TEST(ChannelHandshake, KeysThrowUntilSucceeded)
{
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    // Asked before Start and again after it, so both the untouched and the half-done handshake
    // have to refuse to hand out keys.
    EXPECT_THROW(initiator.Keys(), std::logic_error);
    initiator.Start();
    EXPECT_THROW(initiator.Keys(), std::logic_error);
}

TEST(ChannelHandshake, UnusableConstructionFailsAtOnce)
{
    // The constructor does not throw on bad input; it leaves the object in Failed, so a caller has
    // to look at the status. An empty key, an empty id and an id one byte over kMaxIdSize are the
    // three cases.
    ChannelHandshake noKey(Role::Initiator, {}, kInitiatorId, kResponderId);
    EXPECT_EQ(noKey.CurrentStatus(), Status::Failed);
    ChannelHandshake noId(Role::Initiator, kPairingKey, {}, kResponderId);
    EXPECT_EQ(noId.CurrentStatus(), Status::Failed);
    ChannelHandshake longId(Role::Initiator, kPairingKey, Bytes(ChannelHandshake::kMaxIdSize + 1, 1), kResponderId);
    EXPECT_EQ(longId.CurrentStatus(), Status::Failed);
}

TEST(ChannelHandshake, PeekInitiatorIdReadsOnlyAWellFormedFirstMessage)
{
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    // Message 1 is type, flags, id length, id, a 32-byte nonce and a 32-byte ephemeral key. With a
    // 16-byte id that makes 3 + 16 + 64 = 83 bytes.
    Bytes m1 = initiator.Start();
    EXPECT_EQ(ChannelHandshake::PeekInitiatorId(m1), kInitiatorId);
    Bytes truncated(m1.begin(), m1.end() - 1);
    EXPECT_FALSE(ChannelHandshake::PeekInitiatorId(truncated));
    Bytes wrongType = m1;
    // 0x12 is the type of message 2, so a well-known type in the wrong place is refused as well.
    wrongType[0] = 0x12;
    EXPECT_FALSE(ChannelHandshake::PeekInitiatorId(wrongType));
    Bytes lyingLength = m1;
    // A length of 200 would need 3 + 200 + 64 = 267 bytes where only 83 are present. Trusting the
    // byte would read past the end of the message.
    lyingLength[2] = 200;
    EXPECT_FALSE(ChannelHandshake::PeekInitiatorId(lyingLength));
    EXPECT_FALSE(ChannelHandshake::PeekInitiatorId({}));
}

struct SuiteCase {
    const char* name;
    bool initiatorOffersAes;
    bool responderOffersAes;
    RecordSuite expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name on failure; without
// it the parameter would show up as raw bytes.
void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.name; }

class ChannelSuiteNegotiation : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(ChannelSuiteNegotiation, AesOnlyWhenBothOfferIt)
{
    const SuiteCase& c = GetParam();
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId, c.initiatorOffersAes);
    ChannelHandshake responder(Role::Responder, kPairingKey, kInitiatorId, kResponderId, c.responderOffersAes);
    // The responder finishes last, after checking the initiator's tag, so its success is enough
    // here. Should the initiator have failed all the same, its Keys() call below would throw.
    ASSERT_EQ(Exchange(initiator, responder).responder, Status::Succeeded);
    EXPECT_EQ(initiator.Keys().suite, c.expected);
    EXPECT_EQ(responder.Keys().suite, c.expected);
}

// All four combinations of the two offers. ChaCha20-Poly1305 is the fallback as soon as one side
// lacks AES, and both sides have to report the same choice.
INSTANTIATE_TEST_SUITE_P(Offers, ChannelSuiteNegotiation,
                         ::testing::Values(SuiteCase{"Both", true, true, RecordSuite::Aes256Gcm},
                                           SuiteCase{"InitiatorOnly", true, false, RecordSuite::ChaCha20Poly1305},
                                           SuiteCase{"ResponderOnly", false, true, RecordSuite::ChaCha20Poly1305},
                                           SuiteCase{"Neither", false, false, RecordSuite::ChaCha20Poly1305}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TamperCase {
    const char* name;
    int step;  // 1: I->R hello, 2: R->I hello+tag, 3: I->R tag
    Mutation mutate;
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class ChannelTampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(ChannelTampering, NeitherSideSucceeds)
{
    // A complete honest run under the same key and ids gives the replay cases real messages, whose
    // only fault is that they belong to another connection.
    const std::vector<Bytes> earlier = Connect().messages;
    ExpectBothFailed(Connect(kPairingKey, kPairingKey, GetParam().step, GetParam().mutate, earlier));
}

// The position is a function of the message because offsets depend on the id length and the total
// size. It is worked out when the message is there, and at() throws if it lies outside, so a wrong
// offset cannot go unnoticed.
Mutation FlipAt(std::function<size_t(const Bytes&)> where)
{
    return [where](Bytes& m, const auto&) { m.at(where(m)) ^= 0x01; };
}
// Skips type, flags and length byte, then the id: 3 + 16 = 19 for the ids used here. The ephemeral
// key follows the 32-byte nonce, at 51.
size_t Message1Nonce(const Bytes& m) { return 3 + m[2]; }
size_t Message1Ephemeral(const Bytes& m) { return 3 + m[2] + 32; }

// pop_back needs a message with at least one byte, which holds for all three steps.
const Mutation kTruncate = [](Bytes& m, const auto&) { m.pop_back(); };
const Mutation kOversize = [](Bytes& m, const auto&) { m.push_back(0); };
const Mutation kEmpty = [](Bytes& m, const auto&) { m.clear(); };
// The responder must not let the initiator's offer be stripped.
const Mutation kStripAesOffer = [](Bytes& m, const auto&) { m.at(1) ^= 0x01; };
// The ephemeral key is the last 32 bytes of message 1. An all-zero X25519 point gives an all-zero
// shared secret whatever the other side's secret is, so it has to be refused.
const Mutation kLowOrderEphemeral1 = [](Bytes& m, const auto&) { std::fill(m.end() - 32, m.end(), 0); };
// Message 2 has no id, so its offsets are fixed: 2 bytes of header, the nonce at 2 to 33, the
// ephemeral key at 34 to 65, then the tag.
const Mutation kLowOrderEphemeral2 = [](Bytes& m, const auto&) { std::fill(m.begin() + 34, m.begin() + 66, 0); };
Mutation FromEarlierRun(int step)
{
    // Steps count from 1 and the vector from 0, so step 3 takes index 2. The step asked for may
    // differ from the one being replaced: FromEarlierRun(1) at step 2 sends an initiator's message
    // back to an initiator.
    return [step](Bytes& m, const std::vector<Bytes>& earlier) { m = earlier.at(step - 1); };
}

// Each field of each message is damaged once, along with its length and its origin. Most damage to
// message 1 can pass the responder unseen, as it holds no tag; it then shows up at the initiator,
// whose transcript has the message as sent.
INSTANTIATE_TEST_SUITE_P(
    Messages, ChannelTampering,
    ::testing::Values(
        TamperCase{"M1WrongType", 1, FlipAt([](const Bytes&) { return size_t{0}; })},
        TamperCase{"M1Flags", 1, kStripAesOffer}, TamperCase{"M1Id", 1, FlipAt([](const Bytes&) { return size_t{3}; })},
        TamperCase{"M1Nonce", 1, FlipAt(Message1Nonce)}, TamperCase{"M1Ephemeral", 1, FlipAt(Message1Ephemeral)},
        TamperCase{"M1LowOrderEphemeral", 1, kLowOrderEphemeral1}, TamperCase{"M1Truncated", 1, kTruncate},
        TamperCase{"M1Oversized", 1, kOversize}, TamperCase{"M1Empty", 1, kEmpty},
        TamperCase{"M1Replayed", 1, FromEarlierRun(1)}, TamperCase{"M1IsM3", 1, FromEarlierRun(3)},
        TamperCase{"M2WrongType", 2, FlipAt([](const Bytes&) { return size_t{0}; })},
        TamperCase{"M2Flags", 2, kStripAesOffer},
        TamperCase{"M2Nonce", 2, FlipAt([](const Bytes&) { return size_t{2}; })},
        TamperCase{"M2Ephemeral", 2, FlipAt([](const Bytes&) { return size_t{34}; })},
        TamperCase{"M2LowOrderEphemeral", 2, kLowOrderEphemeral2},
        TamperCase{"M2Tag", 2, FlipAt([](const Bytes& m) { return m.size() - 1; })},
        TamperCase{"M2Truncated", 2, kTruncate}, TamperCase{"M2Oversized", 2, kOversize},
        TamperCase{"M2Empty", 2, kEmpty}, TamperCase{"M2Replayed", 2, FromEarlierRun(2)},
        TamperCase{"M2IsM1", 2, FromEarlierRun(1)},
        TamperCase{"M3WrongType", 3, FlipAt([](const Bytes&) { return size_t{0}; })},
        TamperCase{"M3Tag", 3, FlipAt([](const Bytes&) { return size_t{1}; })},
        TamperCase{"M3TagEnd", 3, FlipAt([](const Bytes& m) { return m.size() - 1; })},
        TamperCase{"M3Truncated", 3, kTruncate}, TamperCase{"M3Oversized", 3, kOversize},
        TamperCase{"M3Empty", 3, kEmpty}, TamperCase{"M3Replayed", 3, FromEarlierRun(3)},
        TamperCase{"M3IsM1", 3, FromEarlierRun(1)}),
    [](const auto& info) { return std::string(info.param.name); });

class ChannelInjectedAbort : public ::testing::TestWithParam<int> {};

// The parameter is the number of the message that the abort replaces. The loop plays the honest
// messages before it: none for 1, the responder's answer for 2, and the initiator's answer as well
// for 3.
TEST_P(ChannelInjectedAbort, ReceiverFailsWithoutAnswering)
{
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    ChannelHandshake responder(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
    Bytes m = initiator.Start();
    for (int step = 1; step < GetParam(); ++step) {
        m = (step % 2 == 1 ? responder : initiator).OnMessage(m);
    }
    // Odd messages go to the responder and the even one to the initiator. The empty reply matters:
    // answering an abort with an abort could keep two sides sending to each other.
    ChannelHandshake& receiver = GetParam() % 2 == 1 ? responder : initiator;
    EXPECT_TRUE(receiver.OnMessage(Bytes{ChannelHandshake::kAbortMessage}).empty());
    EXPECT_EQ(receiver.CurrentStatus(), Status::Failed);
    EXPECT_THROW(receiver.Keys(), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(InsteadOfMessage, ChannelInjectedAbort, ::testing::Values(1, 2, 3));

TEST(ChannelHandshake, RecordedInitiatorCannotBeReplayedToANewResponder)
{
    // An eavesdropper replays a whole recorded initiator side: the responder's
    // fresh nonce and ephemeral make the recorded tag worthless.
    ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
    ChannelHandshake responder(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
    const Outcome recorded = Exchange(initiator, responder);
    ASSERT_EQ(recorded.responder, Status::Succeeded);

    ChannelHandshake victim(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
    EXPECT_FALSE(victim.OnMessage(recorded.messages[0]).empty());
    // The replayed first message is well formed and names the expected initiator, so the responder
    // cannot tell yet and answers it. Only the third message, which has to cover the fresh answer,
    // gives the replay away.
    EXPECT_EQ(victim.CurrentStatus(), Status::InProgress);
    victim.OnMessage(recorded.messages[2]);
    EXPECT_EQ(victim.CurrentStatus(), Status::Failed);
}

TEST(ChannelHandshake, SurvivesArbitraryInput)
{
    // The size 98 is that of a full message 2 (2 + 32 + 32 + 32), and its neighbours 99 and 100
    // are just over. Size 0 is why the writes below are guarded.
    for (size_t size : {0, 1, 2, 3, 34, 65, 66, 98, 99, 100, 113, 131, 4096}) {
        for (uint8_t type : {0x00, 0x11, 0x12, 0x13, 0x7F, 0xFF}) {
            Bytes garbage(size, 0x5a);
            if (!garbage.empty()) {
                garbage[0] = type;
            }
            if (garbage.size() > 2) {
                // Sets a believable id length where message 1 keeps it, so the parser gets further
                // than it would with the filler byte.
                garbage[2] = static_cast<uint8_t>(kInitiatorId.size());
            }
            // New objects for each input, since a handshake that has failed once would make the
            // later checks pass for nothing.
            ChannelHandshake responder(Role::Responder, kPairingKey, kInitiatorId, kResponderId);
            responder.OnMessage(garbage);
            EXPECT_EQ(responder.CurrentStatus(), Status::Failed) << size << " " << int(type);
            ChannelHandshake initiator(Role::Initiator, kPairingKey, kInitiatorId, kResponderId);
            initiator.Start();
            initiator.OnMessage(garbage);
            EXPECT_EQ(initiator.CurrentStatus(), Status::Failed) << size << " " << int(type);
        }
    }
}

}  // namespace
}  // namespace zorvinka::tether::crypto

// A hand-made client against a real manager: what an unpaired or
// unauthenticated peer gets, and what malformed input does to the listener.

#include <thread>

#include "tether/internal/Channel.h"
#include "tether/internal/DiscoveryDatagram.h"
#include "tether/internal/PairingBudget.h"
#include "RawPeerSupport.h"
#include "TetherTestSupport.h"
#include "tether/internal/WireFormat.h"
#include "tether/internal/crypto/ChannelHandshake.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

TEST(RawPeerTest, UnknownManagerIsRefusedAfterItsHello)
{
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1");
    for (auto purpose : {ConnectionPurpose::Control, ConnectionPurpose::Profile}) {
        Channel ch(ConnectTo(*b.manager), 10s);
        auto deadline = Clock::now() + 10s;
        ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{stranger}", b.Id(), purpose)), deadline);
        auto answer = ch.ReceivePlain(deadline);
        ASSERT_EQ(answer.type, FrameType::Refuse);
        EXPECT_EQ(DecodeRefuse(answer.body).reason, RefuseReason::NotPaired);
        EXPECT_TRUE(ClosedByPeer(ch));
    }
}

TEST(RawPeerTest, HelloForAnotherManagerIsRefused)
{
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1");
    Channel ch(ConnectTo(*b.manager), 10s);
    auto deadline = Clock::now() + 10s;
    ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{x}", "{not-b}", ConnectionPurpose::Pair)), deadline);
    auto answer = ch.ReceivePlain(deadline);
    ASSERT_EQ(answer.type, FrameType::Refuse);
    EXPECT_EQ(DecodeRefuse(answer.body).reason, RefuseReason::UnknownManager);
}

TEST(RawPeerTest, ImpostorOfAPairedManagerFailsTheHandshakeAndDeliversNothing)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    PairAndLearn(a, b);
    ASSERT_TRUE(b.profilesFound.WaitFor(1));

    Channel ch(ConnectTo(*b.manager), 10s);
    auto deadline = Clock::now() + 10s;
    ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom(a.Id(), b.Id(), ConnectionPurpose::Profile)), deadline);
    auto answer = ch.ReceivePlain(deadline);
    ASSERT_EQ(answer.type, FrameType::Hello);  // a's identity is paired: b goes on to prove keys

    Bytes guessedKey(32, 0x42);
    auto aId = a.Id(), bId = b.Id();
    crypto::ChannelHandshake hs(crypto::ChannelHandshake::Role::Initiator, guessedKey, Bytes(aId.begin(), aId.end()),
                                Bytes(bId.begin(), bId.end()));
    ch.SendPlain(FrameType::Handshake, hs.Start(), deadline);
    auto m2 = ch.ReceivePlain(deadline);
    ASSERT_EQ(m2.type, FrameType::Handshake);
    hs.OnMessage(m2.body);
    EXPECT_EQ(hs.CurrentStatus(), crypto::ChannelHandshake::Status::Failed);
    // Pretend it worked: a forged confirmation and a resource.
    ch.SendPlain(FrameType::Handshake, Bytes(33, 0x13), deadline);
    ResourceBeginMessage begin{1, ValueKind::String, "x", 0};
    ch.SendPlain(FrameType::ResourceBegin, EncodeResourceBegin(begin), deadline);
    EXPECT_TRUE(ClosedByPeer(ch));
    EXPECT_EQ(b.received.Size(), 0u);
}

struct GarbageCase {
    const char* name;
    Bytes bytes;
};

// Rows print as their names in test listings.
void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

class ListenerGarbageTest : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(ListenerGarbageTest, ClosesTheConnectionAndKeepsServing)
{
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1");
    {
        Fd raw = ConnectTo(*b.manager);
        ASSERT_EQ(SendSome(raw.Get(), GetParam().bytes.data(), GetParam().bytes.size()),
                  static_cast<long long>(GetParam().bytes.size()));
        Channel probe(std::move(raw), 10s);
        EXPECT_TRUE(ClosedByPeer(probe));
    }
    // Still answers a well-formed hello.
    Channel ch(ConnectTo(*b.manager), 10s);
    auto deadline = Clock::now() + 10s;
    ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{stranger}", b.Id(), ConnectionPurpose::Control)), deadline);
    EXPECT_EQ(ch.ReceivePlain(deadline).type, FrameType::Refuse);
}

Bytes Frame(std::uint8_t type, Bytes body)
{
    Bytes f(kFrameHeaderSize);
    PutFrameHeader(f.data(), static_cast<FrameType>(type), body.size());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ListenerGarbageTest,
                         ::testing::Values(GarbageCase{"http", Bytes{'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'}},
                                           GarbageCase{"unknownType", Frame(0x77, Bytes(4, 0))},
                                           GarbageCase{"oversized", Frame(0x01, Bytes(kMaxPlainBody + 1, 0))},
                                           GarbageCase{"sealedTypeFirst", Frame(0x30, Bytes(10, 0))},
                                           GarbageCase{"badMagic", Frame(0x01, Bytes{'X', 'T', 'T', 'P', 1, 1})},
                                           GarbageCase{"truncatedHello",
                                                       Frame(0x01, Bytes{'Z', 'T', 'T', 'P', 1, 2, 0})}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawPeerTest, ForgedShutdownIsIgnored)
{
    DiagnosticLines diagnostics;
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    auto profile = PairAndLearn(a, b);

    ShutdownNotice forged;
    forged.managerId = b.Id();
    forged.nonce.fill(9);
    forged.tags.push_back({a.Id(), {}});
    DatagramSender(port.Port()).Send(EncodeDatagram(forged));

    ASSERT_TRUE(diagnostics.WaitFor("ignored a shutdown notice for " + b.Id() + " that failed verification"));
    a.OnGui([] {});
    EXPECT_EQ(a.shutdowns.Size(), 0u);
    EXPECT_EQ(a.manager->PairedManagers().Count(), 1);
    EXPECT_EQ(FirstProfileOf(*a.manager, b.Id()).ProfileIdentifier, profile.ProfileIdentifier);
}

}  // namespace

namespace {

// A run costs the responder a failure (and holds off its address) only once
// message 2 went out: before that the asker cannot have learnt anything.
enum class Asker {
    Guesses,
    SendsNoPoint,
    LeavesAfterTheHellos
};
struct RunCostCase {
    const char* name;
    Asker asker;
    bool costs;
};
void PrintTo(const RunCostCase& c, std::ostream* os) { *os << c.name; }

class RunCostTest : public ::testing::TestWithParam<RunCostCase> {};

TEST_P(RunCostTest, OnlyAGuessCostsAFailureAndHoldsOffTheNextRun)
{
    DiscoveryPort port;
    auto budget = std::make_shared<PairingBudget>();
    Partner b(port.Port(), "T", "1", "P", [&](TetheringSettings& s) {
        s.pairingRetryDelay = 60s;
        s.pairingFailures = budget;
    });
    {
        Channel ch(ConnectTo(*b.manager), 10s);
        if (GetParam().asker == Asker::Guesses) {
            ASSERT_EQ(GuessPin(ch, "{guesser}", b.Id(), "wrong"), FrameType::Handshake);
            EXPECT_TRUE(ClosedByPeer(ch));
        } else {
            auto deadline = Clock::now() + 10s;
            ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{guesser}", b.Id(), ConnectionPurpose::Pair)),
                         deadline);
            ASSERT_EQ(ch.ReceivePlain(deadline).type, FrameType::Hello);
            if (GetParam().asker == Asker::SendsNoPoint) {
                Bytes notAPoint(33, 0xFF);
                notAPoint[0] = 0x01;
                ch.SendPlain(FrameType::Handshake, notAPoint, deadline);
                EXPECT_TRUE(ClosedByPeer(ch));
            }
        }
    }
    // The run has ended on b's side once its outcome is out.
    ASSERT_TRUE(b.outcomes.WaitFor(1));
    Channel ch(ConnectTo(*b.manager), 10s);
    auto deadline = Clock::now() + 10s;
    ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{guesser}", b.Id(), ConnectionPurpose::Pair)), deadline);
    auto answer = ch.ReceivePlain(deadline);
    EXPECT_EQ(answer.type, GetParam().costs ? FrameType::Refuse : FrameType::Hello);
    EXPECT_EQ(budget->FailuresWithin(std::chrono::minutes(10)), GetParam().costs ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunCostTest,
                         ::testing::Values(RunCostCase{"wrongGuess", Asker::Guesses, true},
                                           RunCostCase{"invalidFirstMessage", Asker::SendsNoPoint, false},
                                           // what a released initiator leaves behind
                                           RunCostCase{"leftAfterTheHellos", Asker::LeavesAfterTheHellos, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

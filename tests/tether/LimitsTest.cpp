// What others may cost a manager: the process's budget of failed pairing
// runs, the per-source retry delay, connection caps, handshake deadlines and
// hellos of other protocol versions.

#include <atomic>
#include <thread>

#include "tether/internal/Channel.h"
#include "tether/internal/FacadeCore.h"
#include "tether/internal/ManagerCore.h"
#include "tether/internal/PairingBudget.h"
#include "RawPeerSupport.h"
#include "TetherTestSupport.h"
#include "tether/internal/WireFormat.h"
#include "tether/internal/crypto/PairingExchange.h"

using namespace zorvinka::tethertest;
using namespace zorvinka::tether;

namespace {

// Sends a pairing hello; the answer frame.
Channel::OwnedFrame PairingHello(Channel& ch, const std::string& to)
{
    // The send and the answer share one deadline. A Hello in reply means the run may go on, a
    // Refuse carries the reason and the time to wait.
    auto deadline = Clock::now() + 10s;
    ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{guesser}", to, ConnectionPurpose::Pair)), deadline);
    return ch.ReceivePlain(deadline);
}

// One pairing run that fails: a wrong guess at b's PIN.
void FailOnePairingRun(const char* source, const Partner& b)
{
    // A wrong PIN is still answered with a Handshake frame, which shows that the guess was taken
    // up and not refused beforehand. Waiting for the close lets the caller go on after b has
    // dropped this connection.
    Channel ch(ConnectFrom(source, b.manager->ListeningPort()), 10s);
    ASSERT_EQ(GuessPin(ch, "{guesser}", b.Id(), "wrong"), FrameType::Handshake);
    EXPECT_TRUE(ClosedByPeer(ch));
}

void UseUp(PairingBudget& budget, std::size_t limit)
{
    // Each run is finished before the next one starts, so the places fill with failures and not
    // with runs under way. The budget has to be empty at the start, or TryStart refuses before
    // limit is reached.
    for (std::size_t i = 0; i < limit; ++i) {
        ASSERT_TRUE(budget.TryStart(limit, std::chrono::minutes(10)));
        budget.Finish(true);
    }
}

bool IsPaired(const TTetheringManager& m, const std::string& id)
{
    // The snapshot is kept in a local so that begin and end belong to the same list.
    auto v = m.PairedManagers().Snapshot();
    return std::any_of(v.begin(), v.end(), [&](const auto& x) { return x.ManagerIdentifier == id; });
}

TTetheringManagerInfo Discover(Partner& a, const Partner& b)
{
    // Search events add up over the life of a Partner. Waiting for one more than before keeps an
    // earlier search from satisfying the wait: with 2 recorded, it waits for the third.
    auto before = a.managersFound.Size();
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    EXPECT_TRUE(a.managersFound.WaitFor(before + 1));
    return FindManager(a, b.Id());
}

// ---- The budget on its own -------------------------------------------------

TEST(PairingBudgetTest, FailuresCountInASlidingWindowAndRunsUnderWayCountUntilTheyEnd)
{
    // The budget reads its time from this clock, so ten-minute windows pass by Skip and not by
    // waiting.
    SkippableClock clock;
    PairingBudget budget(clock.Source());
    const auto window = std::chrono::minutes(10);

    ASSERT_TRUE(budget.TryStart(3, window));
    budget.Finish(false);  // a run that paired costs nothing
    EXPECT_EQ(budget.FailuresWithin(window), 0u);

    // Three starts without a Finish reserve the three places. This keeps parallel runs from
    // testing more PINs than the limit allows before their failures are known.
    ASSERT_TRUE(budget.TryStart(3, window));
    ASSERT_TRUE(budget.TryStart(3, window));
    ASSERT_TRUE(budget.TryStart(3, window));
    EXPECT_FALSE(budget.TryStart(3, window));  // three runs under way
    EXPECT_FALSE(budget.UsedUp(3, window));    // but no failure yet
    // No failure has to age out here; a place comes free when a run ends, so the answer is a short
    // wait of one second.
    EXPECT_EQ(budget.WaitBeforeNextRun(3, window), std::chrono::seconds(1));
    budget.Finish(true);
    budget.Finish(false);
    EXPECT_TRUE(budget.TryStart(3, window));  // one failure, one run left, one free
    // Two runs are still under way and fail a minute after the first failure, so the failures
    // stand at minutes 0, 1 and 1.
    clock.Skip(1min);
    budget.Finish(true);
    budget.Finish(true);
    EXPECT_TRUE(budget.UsedUp(3, window));
    EXPECT_FALSE(budget.TryStart(3, window));
    // Free again when the oldest failure has left the window.
    EXPECT_EQ(std::chrono::ceil<std::chrono::seconds>(budget.WaitBeforeNextRun(3, window)), 9min);

    // Minute 6: the three failures are 6, 5 and 5 minutes old and still count.
    clock.Skip(window / 2);
    EXPECT_TRUE(budget.UsedUp(3, window));
    EXPECT_FALSE(budget.UsedUp(4, window));  // the limit is the caller's
    // Now 11 minutes and 1 second: the two younger failures are 10 minutes and 1 second old, just
    // outside the window.
    clock.Skip(window / 2 + 1s);
    EXPECT_FALSE(budget.UsedUp(3, window));
    EXPECT_EQ(budget.WaitBeforeNextRun(3, window), Clock::duration::zero());

    // Reset has to clear a full budget at once, with no time skipped in between.
    UseUp(budget, 3);
    budget.Reset();
    EXPECT_TRUE(budget.TryStart(3, window));
    budget.Finish(false);
}

TEST(PairingBudgetTest, ARunCostsAFailureOnlyOnceItsGuessWasMade)
{
    const auto window = std::chrono::minutes(10);
    PairingBudget budget;
    SourceRetryDelays delays;
    // PairingRun takes over the place that TryStart reserved and gives it back when it goes out of
    // scope. The first pass ends without a guess and costs nothing, the second ends after one and
    // counts as a failure, hence 1 below.
    for (bool guessed : {false, true}) {
        ASSERT_TRUE(budget.TryStart(10, window));
        PairingRun run(budget, &delays, 7);
        if (guessed) run.Guessed();
    }
    EXPECT_EQ(budget.FailuresWithin(window), 1u);
    // The guess that failed also set a delay for source 7, the key the run was given.
    EXPECT_GT(delays.Remaining(7, 10s, budget.Now()), Clock::duration::zero());
    ASSERT_TRUE(budget.TryStart(10, window));
    {
        PairingRun run(budget, &delays, 8);
        // Paired after Guessed cancels the cost: the count stays at the 1 from the loop, and
        // source 8 gets no delay.
        run.Guessed();
        run.Paired();
    }
    EXPECT_EQ(budget.FailuresWithin(window), 1u);
    EXPECT_EQ(delays.Remaining(8, 10s, budget.Now()), Clock::duration::zero());
}

TEST(PairingBudgetTest, SourceDelaysAreBoundedAndPerAddress)
{
    // Room for two sources, so that the third failure below has to push one out.
    SourceRetryDelays delays(2);
    // The times are passed in, all relative to one fixed t, so the results are exact and do not
    // depend on how fast the test runs.
    auto t = Clock::now();
    const auto none = Clock::duration::zero();
    delays.Failed(1, t);
    delays.Failed(2, t + 1s);
    // Source 1 failed at t and is held off for 10 s, until t + 10 s; at t + 2 s that leaves 8 s.
    EXPECT_EQ(delays.Remaining(1, 10s, t + 2s), 8s);
    EXPECT_EQ(delays.Remaining(3, 10s, t + 2s), none);
    EXPECT_EQ(delays.Remaining(1, 10s, t + 11s), none);  // the delay is over
    delays.Failed(3, t + 2s);                            // full: the oldest (1) goes
    EXPECT_EQ(delays.Remaining(1, 10s, t + 3s), none);
    // Source 2 is held until t + 11 s and source 3 until t + 12 s, so at t + 3 s both still have
    // time left.
    EXPECT_GT(delays.Remaining(2, 10s, t + 3s), none);
    EXPECT_GT(delays.Remaining(3, 10s, t + 3s), none);
}

TEST(PairingBudgetTest, ManagersWithDefaultSettingsShareTheProcessBudget)
{
    DiscoveryPort port;
    TTetheringManager m1(LoopbackSettings(port.Port(), nullptr)), m2(LoopbackSettings(port.Port(), nullptr));
    // The addresses are compared, since two separate budgets with equal counts would not bound the
    // process.
    EXPECT_EQ(&FacadeCore::Of(m1).PairingFailures(), PairingBudget::ProcessWide().get());
    EXPECT_EQ(&FacadeCore::Of(m2).PairingFailures(), PairingBudget::ProcessWide().get());
    auto own = std::make_shared<PairingBudget>();
    auto s = LoopbackSettings(port.Port(), nullptr);
    s.pairingFailures = own;
    TTetheringManager m3(s);
    EXPECT_EQ(&FacadeCore::Of(m3).PairingFailures(), own.get());
}

// ---- The per-source retry delay ---------------------------------------------

TEST(SourceDelayTest, AFailureHoldsOffOnlyItsOwnSourceAddress)
{
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1", "P", [](TetheringSettings& s) {
        // A budget of its own keeps this failure out of the process-wide one, where it would count
        // against other tests in the same program.
        s.pairingFailures = std::make_shared<PairingBudget>();
        // Long enough that the second attempt surely falls within the delay, even on a slow
        // machine.
        s.pairingRetryDelay = 60s;
    });
    FailOnePairingRun("127.0.0.2", b);
    {
        Channel again(ConnectFrom("127.0.0.2", b.manager->ListeningPort()), 10s);
        auto answer = PairingHello(again, b.Id());
        ASSERT_EQ(answer.type, FrameType::Refuse);
        auto refusal = DecodeRefuse(answer.body);
        // Busy stands for the delay of this source; a used-up budget would be reported as Locked.
        // The time lies between 1 and 60 seconds, as the delay began with the failure just before.
        EXPECT_EQ(refusal.reason, RefuseReason::Busy);
        EXPECT_GT(refusal.retryAfterSeconds, 0u);
        EXPECT_LE(refusal.retryAfterSeconds, 60u);
    }
    Channel other(ConnectFrom("127.0.0.3", b.manager->ListeningPort()), 10s);
    EXPECT_EQ(PairingHello(other, b.Id()).type, FrameType::Hello);
}

// ---- Connection caps ---------------------------------------------------------

struct CapCase {
    const char* name;
    // The limit for the manager as a whole; maxPerSource is the one for connections of a single
    // address that are not authenticated yet. A case sets one of them low enough for held to fill
    // it and the other out of reach.
    std::size_t maxConnections;
    std::size_t maxPerSource;
    std::vector<const char*> held;  // connections that fill the cap, oldest first
    bool firstSendsHello;           // the oldest one is in its handshake, the rest silent
    const char* extra;              // one more from here gets in...
    // An index into held. It differs from 0 where the oldest connection has sent its hello and a
    // younger silent one has to go first.
    std::size_t evicted;            // ...in the place of this held one
};
// GoogleTest finds this overload by the argument's type and shows the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class ConnectionCapTest : public ::testing::TestWithParam<CapCase> {};

// A stranger's hello is answered (refused), proving the connection is served.
bool Served(Fd fd, const std::string& to)
{
    // The channel owns fd and closes it on return, so a probe holds its place no longer than this
    // call. A connection that b drops shows up as a ChannelError and counts as not served, which
    // lets callers retry through Eventually.
    Channel ch(std::move(fd), 10s);
    auto deadline = Clock::now() + 10s;
    try {
        ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom("{stranger}", to, ConnectionPurpose::Control)), deadline);
        return ch.ReceivePlain(deadline).type == FrameType::Refuse;
    } catch (const ChannelError&) {
        return false;
    }
}

TEST_P(ConnectionCapTest, ANewConnectionTakesThePlaceOfTheOldestSilentOne)
{
    const auto& c = GetParam();
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1", "P", [&](TetheringSettings& s) {
        s.maxIncomingConnections = c.maxConnections;
        s.maxUnauthenticatedPerSource = c.maxPerSource;
        // With both limits at 60 s a held connection does not run into a deadline during the test,
        // so a close can be put down to the cap.
        s.helloLimit = 60s;  // the held connections stay
        s.handshakeLimit = 60s;
        s.pairingFailures = std::make_shared<PairingBudget>();
    });
    const auto listen = b.manager->ListeningPort();
    std::vector<std::unique_ptr<Channel>> held;
    for (const char* source : c.held) {
        held.push_back(std::make_unique<Channel>(ConnectFrom(source, listen), 10s));
        // Its hello is answered, so the oldest connection is now in its handshake while the later
        // ones stay silent.
        if (c.firstSendsHello && held.size() == 1) {
            ASSERT_EQ(PairingHello(*held.back(), b.Id()).type, FrameType::Hello);
        }
        // The short wait also keeps the order: a connection is seen to stay open before the next
        // is made, so the index in held matches its age.
        ASSERT_FALSE(ClosedByPeer(*held.back(), 100ms));  // it holds a place
    }

    // Peers that open idle connections cannot keep a newcomer out.
    EXPECT_TRUE(Served(ConnectFrom(c.extra, listen), b.Id()));
    // In silentOnesFirst, three connections fill the limit of 3. Number 0 is the oldest but has
    // sent its hello, so the newcomer takes the place of number 1, the older of the two silent
    // ones.
    EXPECT_TRUE(ClosedByPeer(*held[c.evicted]));
    // A newcomer may cost one connection and no more, so the others have to be open still.
    for (std::size_t i = 0; i < held.size(); ++i)
        if (i != c.evicted) {
            EXPECT_FALSE(ClosedByPeer(*held[i], 100ms)) << "held connection " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, ConnectionCapTest,
    ::testing::Values(CapCase{"perSource", 64, 3, {"127.0.0.2", "127.0.0.2", "127.0.0.2"}, false, "127.0.0.2", 0},
                      CapCase{"perManager", 3, 8, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, false, "127.0.0.5", 0},
                      // One that is in its handshake goes only after every silent one.
                      CapCase{"silentOnesFirst", 3, 8, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, true, "127.0.0.5", 1},
                      CapCase{"silentOnesOfTheSourceFirst", 64, 2, {"127.0.0.2", "127.0.0.2"}, true, "127.0.0.2", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionCapTest, OnlyAuthenticatedConnectionsKeepANewcomerOut)
{
    DiscoveryPort port;
    // With a single place, whoever holds it decides whether the next connection gets in.
    auto onePlace = [](TetheringSettings& s) { s.maxIncomingConnections = 1; };
    Partner a(port.Port(), "T", "1", "P"), b(port.Port(), "T", "1", "P", onePlace);
    auto profile = PairAndLearn(a, b);
    // The one place may still be held, for a moment, by the profile discovery's connection.
    ASSERT_TRUE(Eventually([&] { return a.OnGui([&] { return a.profile->Connect(profile); }); }));
    // A resource that arrives proves that the connection is authenticated before the newcomer
    // tries.
    ASSERT_TRUE(a.OnGui([&] { return a.profile->SendString(profile, "h", "v"); }));

    Channel extra(ConnectFrom("127.0.0.2", b.manager->ListeningPort()), 10s);
    // Unlike a silent connection, an authenticated one does not give way, so the newcomer is the
    // one that is closed.
    EXPECT_TRUE(ClosedByPeer(extra));
    a.OnGui([&] { a.profile->Disconnect(profile); });
    // b learns of the disconnect in its own time, so the probe is repeated until the place is
    // free.
    EXPECT_TRUE(Eventually([&] { return Served(ConnectFrom("127.0.0.2", b.manager->ListeningPort()), b.Id()); }));
}

TEST(SourceCapTest, AuthenticatedConnectionsNoLongerCountAgainstTheirSource)
{
    DiscoveryPort port;
    // The connections of this test come from the same address. If an authenticated one still
    // counted, it would use up the limit of one by itself.
    auto perSource1 = [](TetheringSettings& s) { s.maxUnauthenticatedPerSource = 1; };
    Partner a(port.Port(), "T", "1", "P", perSource1), b(port.Port(), "T", "1", "P", perSource1);
    auto profile = PairAndLearn(a, b);
    ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(profile); }));
    // a's profile connection to b is open and sealed; once the pairing and
    // discovery connections are gone, 127.0.0.1 may start another one.
    ASSERT_TRUE(a.OnGui([&] { return a.profile->SendString(profile, "h", "v"); }));
    EXPECT_TRUE(Eventually([&] { return Served(ConnectFrom("127.0.0.1", b.manager->ListeningPort()), b.Id()); }));
}

// ---- Handshake deadlines -------------------------------------------------------

enum class Stall {
    // The values name the last thing the peer does before it falls silent, in the order of the
    // protocol; the last one belongs to a connection between paired managers and not to a pairing
    // run.
    BeforeHello,
    InsideHelloFrame,
    AfterPairingHello,
    AfterPairingMessage1,
    AfterChannelHello
};

struct DeadlineCase {
    const char* name;
    Stall stall;
};
void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class HandshakeDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(HandshakeDeadlineTest, StalledPeerIsClosed)
{
    DiscoveryPort port;
    auto shortLimit = [](TetheringSettings& s) {
        // Our own deadlines are 10 s, so a close that comes first is due to this limit at b.
        s.handshakeLimit = 300ms;
        s.pairingFailures = std::make_shared<PairingBudget>();
    };
    Partner b(port.Port(), "T", "1", "P", shortLimit);
    std::string asManager = "{stranger}";
    // Declared outside the branch so that it lives to the end of the test: releasing a manager
    // announces its shutdown, and b would then drop the pairing that the hello relies on.
    std::unique_ptr<Partner> a;
    if (GetParam().stall == Stall::AfterChannelHello) {
        // A paired manager's identity is needed to get past the hello.
        a = std::make_unique<Partner>(port.Port(), "T", "1", "P", [](TetheringSettings& s) {
            s.pairingFailures = std::make_shared<PairingBudget>();
        });
        // b's short limit bounds this pairing too; a loaded machine may
        // need another try.
        auto info = Discover(*a, b);
        ASSERT_TRUE(Eventually([&] {
            a->OnGui([&] { a->manager->PairManager(info); });
            // b's own list is checked, because b is the one that has to accept the hello made in
            // a's name.
            return IsPaired(*b.manager, a->Id());
        }));
        asManager = a->Id();
    }

    Fd raw = ConnectFrom("127.0.0.1", b.manager->ListeningPort());
    if (GetParam().stall == Stall::InsideHelloFrame) {
        Bytes header(kFrameHeaderSize);
        // The header announces a body of 100 bytes that is not sent, which leaves b waiting in the
        // middle of a frame. This goes out on the bare socket, since the channel sends whole
        // frames.
        PutFrameHeader(header.data(), FrameType::Hello, 100);
        ASSERT_EQ(SendSome(raw.Get(), header.data(), header.size()), 5);
    }
    Channel ch(std::move(raw), 10s);
    auto deadline = Clock::now() + 10s;
    switch (GetParam().stall) {
    case Stall::BeforeHello:
    case Stall::InsideHelloFrame:
        break;
    case Stall::AfterPairingHello:
        ASSERT_EQ(PairingHello(ch, b.Id()).type, FrameType::Hello);
        break;
    case Stall::AfterPairingMessage1: {
        // PairingHello cannot be used here: it discards its hello, and the nonce in it is needed
        // for the session id below.
        auto own = HelloFrom("{guesser}", b.Id(), ConnectionPurpose::Pair);
        ch.SendPlain(FrameType::Hello, EncodeHello(own), deadline);
        auto answer = ch.ReceivePlain(deadline);
        ASSERT_EQ(answer.type, FrameType::Hello);
        // The session id is the initiator's nonce followed by the responder's. Both sides have to
        // join them in this order to work on the same exchange.
        Bytes sid = own.nonce;
        auto theirs = DecodeHello(answer.body).nonce;
        sid.insert(sid.end(), theirs.begin(), theirs.end());
        std::string from = "{guesser}", to = b.Id();
        // The PIN "5" is wrong, as b has "1", but message 2 comes all the same: the exchange has
        // not yet shown b whether the PINs match.
        crypto::PairingExchange px(crypto::PairingExchange::Role::Initiator, "5", sid, Bytes(from.begin(), from.end()),
                                   Bytes(to.begin(), to.end()));
        ch.SendPlain(FrameType::Handshake, px.Start(), deadline);
        EXPECT_EQ(ch.ReceivePlain(deadline).type, FrameType::Handshake);  // message 2; we never answer
        break;
    }
    case Stall::AfterChannelHello:
        // Sent in the name of a, which b is paired with, so b answers with a Hello. From here b
        // waits for the next step of the channel handshake.
        ch.SendPlain(FrameType::Hello, EncodeHello(HelloFrom(asManager, b.Id(), ConnectionPurpose::Profile)), deadline);
        ASSERT_EQ(ch.ReceivePlain(deadline).type, FrameType::Hello);
        break;
    }
    // Whatever the stage, the outcome is the same: b closes the connection by itself and does not
    // keep the place for a silent peer.
    EXPECT_TRUE(ClosedByPeer(ch));
}

INSTANTIATE_TEST_SUITE_P(Stalls, HandshakeDeadlineTest,
                         ::testing::Values(DeadlineCase{"beforeHello", Stall::BeforeHello},
                                           DeadlineCase{"insideHelloFrame", Stall::InsideHelloFrame},
                                           DeadlineCase{"afterPairingHello", Stall::AfterPairingHello},
                                           DeadlineCase{"afterPairingMessage1", Stall::AfterPairingMessage1},
                                           DeadlineCase{"afterChannelHello", Stall::AfterChannelHello}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Descriptions ----------------------------------------------------------------

TEST(DescriptionLimitTest, LongestDescriptionArrivesAndLongerProfileFieldsAreRefused)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    // Exactly the permitted size, so the one extra character in the calls below is what gets them
    // refused.
    const std::string longest(TetheringSettings::kMaxDescriptionSize, 'd');
    b.profile->SetDescription(longest);
    EXPECT_THROW(b.profile->SetDescription(longest + "d"), ETetheringError);
    EXPECT_THROW(b.profile->SetText(longest + "t"), ETetheringError);
    EXPECT_THROW(b.profile->SetGroup(longest + "g"), ETetheringError);
    // A refused setter leaves the earlier value in place: the description is still the longest one
    // and the text still "P".
    EXPECT_EQ(b.profile->Description(), longest);
    EXPECT_EQ(b.profile->Text(), "P");
    // The limit has to hold on the way to the partner too, so the full length is compared with
    // what a learnt from b.
    EXPECT_EQ(PairAndLearn(a, b).ProfileDescription, longest);
}

// ---- Other protocol versions ----------------------------------------------------

class OtherVersionHelloTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(OtherVersionHelloTest, IsRefusedWithTheVersionReason)
{
    DiscoveryPort port;
    Partner b(port.Port(), "T", "1");
    // Everything after the version byte may differ in another version.
    Bytes body{'Z', 'T', 'T', 'P', GetParam(), 0xAB, 0xCD};
    Channel ch(ConnectFrom("127.0.0.1", b.manager->ListeningPort()), 10s);
    auto deadline = Clock::now() + 10s;
    // The body goes out as it is, without EncodeHello, which would write a hello of our own
    // version.
    ch.SendPlain(FrameType::Hello, body, deadline);
    auto answer = ch.ReceivePlain(deadline);
    ASSERT_EQ(answer.type, FrameType::Refuse);
    auto refusal = DecodeRefuse(answer.body);
    EXPECT_EQ(refusal.reason, RefuseReason::Version);
    // The text has to name the version that was offered, for example "version 2", so that a reader
    // can tell which side is the newer one.
    EXPECT_NE(refusal.text.find("version " + std::to_string(GetParam())), std::string::npos) << refusal.text;
    EXPECT_TRUE(ClosedByPeer(ch));
}

// The values lie below and above the supported version, out to both ends of the byte. The "v"
// gives test names such as v0 and v255.
INSTANTIATE_TEST_SUITE_P(Versions, OtherVersionHelloTest, ::testing::Values(0, 2, 255),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// Plays the answering side of pairing runs the way another version (or a
// mute host) would.
class FakeResponder {
public:
    enum class Answer {
        // The first two answer the hello in a way that cannot lead to a pairing; with Nothing the
        // connection stays open in silence.
        RefuseVersion,
        HelloOfVersion2,
        Nothing
    };

    explicit FakeResponder(Answer answer) : answer_(answer)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the address lets the system choose a free one, which LocalPort then reads back
        // for ConnectionString.
        BindSocket(socket_.Get(), a);
        ListenOn(socket_.Get(), 8);
        port_ = LocalPort(socket_.Get());
        // Started last, when the socket is listening and the members that Run uses are set.
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeResponder()
    {
        stop_ = true;
        // Run has to end before the socket and the counters go, and destroying a thread that is
        // still joinable would terminate the program.
        thread_.join();
    }
    std::string ConnectionString() const { return "127.0.0.1:" + std::to_string(port_); }
    int Served() const { return served_; }

private:
    void Run()
    {
        std::vector<std::unique_ptr<Channel>> open;  // mute answers keep theirs open
        while (!stop_) {
            pollfd p{socket_.Get(), POLLIN, 0};
            // The wait is cut into steps of 50 ms so that stop_ is noticed soon even when nobody
            // connects.
            if (PollSockets(&p, 1, 50) != 1) continue;
            auto ch = std::make_unique<Channel>(AcceptConnection(socket_.Get(), nullptr, false), 60s);
            auto deadline = Clock::now() + 10s;
            try {
                // Anything but a hello is dropped without being counted; ch closes the connection
                // as it goes out of scope.
                if (ch->ReceivePlain(deadline).type != FrameType::Hello) continue;
                if (answer_ == Answer::RefuseVersion)
                    ch->SendPlain(FrameType::Refuse,
                                  EncodeRefuse({RefuseReason::Version, "unsupported protocol version 1"}), deadline);
                else if (answer_ == Answer::HelloOfVersion2)
                    ch->SendPlain(FrameType::Hello, Bytes{'Z', 'T', 'T', 'P', 2, 1, 0}, deadline);
            } catch (const ChannelError&) {}
            // A connection that broke off with a ChannelError is counted as well, so Served tells
            // how many were taken and not how many got their answer.
            ++served_;
            // Closing here would end the caller's run at once. Kept open, the connection leaves it
            // to the caller's own handshake limit to end the run.
            if (answer_ == Answer::Nothing)
                open.push_back(std::move(ch));
            else
                ch->Close();
        }
    }

    Answer answer_;
    Fd socket_{OpenSocket(SocketKind::Stream, false)};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

struct OtherSideCase {
    const char* name;
    FakeResponder::Answer answer;
};
void PrintTo(const OtherSideCase& c, std::ostream* os) { *os << c.name; }

class OtherVersionResponderTest : public ::testing::TestWithParam<OtherSideCase> {};

// The run ends (the next PairManager asks for the password again) with
// nothing paired and nothing charged to the budget.
TEST_P(OtherVersionResponderTest, PairingRunEndsWithNothingPaired)
{
    DiscoveryPort port;
    auto budget = std::make_shared<PairingBudget>();
    Partner a(port.Port(), "T", "1", "P", [&](TetheringSettings& s) {
        s.pairingFailures = budget;
        // This is what ends the run in the neverAnswers case, and it keeps the wait short.
        s.handshakeLimit = 300ms;
    });
    FakeResponder other(GetParam().answer);
    // Filled in by hand in place of a search result; the connection string leads a straight to the
    // fake responder.
    TTetheringManagerInfo info{"{OTHER}", "other", "T", other.ConnectionString()};
    a.OnGui([&] { a.manager->PairManager(info); });
    ASSERT_TRUE(a.passwordRequests.WaitFor(1));
    // A call made while the first run is still going brings no new password request, so it is
    // repeated until the second request shows that the run is over.
    ASSERT_TRUE(Eventually([&] {
        a.OnGui([&] { a.manager->PairManager(info); });
        return a.passwordRequests.Size() >= 2;
    }));
    // At least one, because the call that proved the end of the first run may already have started
    // another.
    EXPECT_GE(other.Served(), 1);
    EXPECT_EQ(a.manager->PairedManagers().Count(), 0);
    // In none of the cases does the other side get as far as testing the PIN, so there is no guess
    // to charge for.
    EXPECT_EQ(budget->FailuresWithin(std::chrono::minutes(10)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, OtherVersionResponderTest,
                         ::testing::Values(OtherSideCase{"refusesTheVersion", FakeResponder::Answer::RefuseVersion},
                                           OtherSideCase{"answersWithVersion2", FakeResponder::Answer::HelloOfVersion2},
                                           OtherSideCase{"neverAnswers", FakeResponder::Answer::Nothing}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Discovery and pairing between managers in one process, on loopback.
#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "common/ScopeExit.h"
#include "tether/internal/DiscoveryDatagram.h"

#include "TetherTestSupport.h"

using namespace zorvinka::tethertest;

namespace {

// A second listener on the shared discovery port: sees each query broadcast.
class QueryProbe {
public:
    explicit QueryProbe(std::uint16_t port) : fd_(zorvinka::tether::BindUdp(port, true)) {}
    std::optional<zorvinka::tether::DiscoveryQuery> WaitForQuery()
    {
        for (;;) {
            pollfd p{fd_.Get(), POLLIN, 0};
            if (zorvinka::tether::PollSockets(&p, 1, 20000) != 1) return std::nullopt;
            std::uint8_t buf[9000];
            auto n = zorvinka::tether::ReceiveSome(fd_.Get(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            auto d = zorvinka::tether::ParseDatagram({buf, static_cast<std::size_t>(n)});
            if (d && std::holds_alternative<zorvinka::tether::DiscoveryQuery>(*d))
                return std::get<zorvinka::tether::DiscoveryQuery>(*d);
        }
    }

private:
    zorvinka::tether::Fd fd_;
};

std::vector<std::string> Ids(const std::vector<TTetheringManagerInfo>& v)
{
    std::vector<std::string> out;
    for (const auto& m : v) out.push_back(m.ManagerIdentifier);
    return out;
}

TEST(DiscoveryTest, FindsEveryOtherManagerOnce)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1"), c(port.Port(), "U", "1");
    Recorder<std::vector<TTetheringManagerInfo>> found;
    a.manager->SetOnEndManagersDiscovery([&](TObject* sender, const TTetheringManagerInfoList& l) {
        EXPECT_EQ(sender, a.manager.get());
        found.Add(l.Snapshot());
    });
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(found.WaitFor(1));
    auto list = found.Items()[0];
    auto ids = Ids(list);
    std::sort(ids.begin(), ids.end());
    auto expected = std::vector<std::string>{b.Id(), c.Id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);  // each once, however many queries went out
    for (const auto& m : list) {
        EXPECT_EQ(m.ManagerText, m.ManagerIdentifier == b.Id() ? "T" : "U");
        EXPECT_EQ(m.ConnectionString.rfind("127.", 0), 0u);
    }
}

// The test answers the first query itself, in an order it chooses, with a
// repeated answer in between.
TEST(DiscoveryTest, ListKeepsFirstFoundOrder)
{
    DiscoveryPort port;
    QueryProbe probe(port.Port());
    Partner a(port.Port(), "T", "1");
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    auto query = probe.WaitForQuery();
    ASSERT_TRUE(query);
    const auto fd = zorvinka::tether::OpenSocket(zorvinka::tether::SocketKind::Datagram, false);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(query->replyPort);
    for (const char* id : {"{Y}", "{X}", "{Y}", "{Z}"}) {
        auto bytes = zorvinka::tether::EncodeDatagram(
            zorvinka::tether::DiscoveryAnnounce{id, "T", "fake", 4000, query->searchId});
        zorvinka::tether::SendDatagram(fd.Get(), bytes.data(), bytes.size(), to);
    }
    // An answer to another search counts for nothing.
    auto stray = zorvinka::tether::EncodeDatagram(
        zorvinka::tether::DiscoveryAnnounce{"{W}", "T", "fake", 4000, query->searchId + 1});
    zorvinka::tether::SendDatagram(fd.Get(), stray.data(), stray.size(), to);
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    EXPECT_EQ(Ids(a.managersFound.Items()[0]), (std::vector<std::string>{"{Y}", "{X}", "{Z}"}));
    EXPECT_EQ(a.managersFound.Items()[0][0].ConnectionString, "127.0.0.1:4000");
}

TEST(DiscoveryTest, SearchWithNobodyElseEndsWithAnEmptyList)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1");
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    EXPECT_TRUE(a.managersFound.Items()[0].empty());
}

TEST(DiscoveryTest, ManagersOnAnotherDiscoveryPortAreNotSeen)
{
    DiscoveryPort port, otherPort;
    Partner a(port.Port(), "T", "1"), stranger(otherPort.Port(), "T", "1");
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    EXPECT_TRUE(a.managersFound.Items()[0].empty());
}

TEST(PairingTest, PairsOnlyTheChosenManagerOnBothSides)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "246"), b(port.Port(), "T", "246", "Bp"), c(port.Port(), "T", "246", "Cp");
    auto profile = PairAndLearn(a, b);

    EXPECT_EQ(profile.ProfileText, "Bp");
    EXPECT_EQ(profile.ManagerIdentifier, b.Id());
    EXPECT_EQ(a.passwordRequests.Items(), std::vector<std::string>{b.Id()});
    ASSERT_EQ(a.manager->PairedManagers().Count(), 1);
    EXPECT_EQ(a.manager->PairedManagers()[0].ManagerIdentifier, b.Id());
    // b learns of the pairing and discovers a's profiles on its own.
    ASSERT_TRUE(b.profilesFound.WaitFor(1));
    ASSERT_EQ(b.manager->PairedManagers().Count(), 1);
    EXPECT_EQ(b.manager->PairedManagers()[0].ManagerIdentifier, a.Id());
    EXPECT_EQ(FirstProfileOf(*b.manager, a.Id()).ProfileText, "P");
    EXPECT_EQ(c.manager->PairedManagers().Count(), 0);
    EXPECT_EQ(b.passwordRequests.Size(), 0u);

    // Pairing an already paired manager does nothing.
    a.OnGui([&] { a.manager->PairManager(FindManager(a, b.Id())); });
    EXPECT_EQ(a.passwordRequests.Size(), 1u);
}

TEST(PairingTest, PasswordLeftByTheHandlerIsPresented)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "own"), b(port.Port(), "T", "answer");
    a.manager->SetOnRequestManagerPassword([&](TObject*, const std::string& id, std::string& password) {
        EXPECT_EQ(password, "own");  // preset to the manager's Password
        a.passwordRequests.Add(id);
        password = "answer";
    });
    auto profile = PairAndLearn(a, b);
    EXPECT_EQ(profile.ManagerIdentifier, b.Id());
}

TEST(PairingTest, WrongPinPairsNothingOnEitherSide)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "123"), wrong(port.Port(), "T", "124"), right(port.Port(), "T", "123");
    // Same digits with a trailing space are a different password, too.
    Partner spaced(port.Port(), "T", "123 ");
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    a.OnGui([&] {
        a.manager->PairManager(FindManager(a, wrong.Id()));
        a.manager->PairManager(FindManager(a, spaced.Id()));
    });
    ASSERT_TRUE(a.passwordRequests.WaitFor(2));
    // A correct pairing started after both failing ones and its profile
    // discovery on top: by then the failing exchanges are long over.
    a.OnGui([&] { a.manager->PairManager(FindManager(a, right.Id())); });
    ASSERT_TRUE(a.profilesFound.WaitFor(1));
    ASSERT_TRUE(right.profilesFound.WaitFor(1));

    ASSERT_EQ(a.manager->PairedManagers().Count(), 1);
    EXPECT_EQ(a.manager->PairedManagers()[0].ManagerIdentifier, right.Id());
    EXPECT_EQ(wrong.manager->PairedManagers().Count(), 0);
    EXPECT_EQ(spaced.manager->PairedManagers().Count(), 0);
    EXPECT_EQ(wrong.paired.Size(), 0u);
    EXPECT_EQ(spaced.paired.Size(), 0u);
    EXPECT_EQ(a.profilesFound.Size(), 1u);
    EXPECT_EQ(FirstProfileOf(*a.manager, wrong.Id()).ProfileIdentifier, "");
}

TEST(PairingTest, UnpairTellsThePartnerAndKeepsItsProfiles)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1");
    auto profile = PairAndLearn(a, b);
    ASSERT_TRUE(b.profilesFound.WaitFor(1));
    a.OnGui([&] { a.manager->UnPairManager(a.manager->PairedManagers()[0]); });
    EXPECT_EQ(a.manager->PairedManagers().Count(), 0);
    EXPECT_TRUE(Eventually([&] { return b.manager->PairedManagers().Count() == 0; }));
    EXPECT_EQ(FirstProfileOf(*a.manager, b.Id()).ProfileIdentifier, profile.ProfileIdentifier);
    // Without a pairing key the profile can no longer be reached.
    EXPECT_FALSE(a.OnGui([&] { return a.profile->Connect(profile); }));
}

TEST(PairingTest, RemoteProfilesKeepReportOrderAndMoveReReportsToTheEnd)
{
    DiscoveryPort port;
    Partner a(port.Port(), "T", "1"), b(port.Port(), "T", "1", "B1"), c(port.Port(), "T", "1", "C1");
    TTetheringAppProfile b2;
    b2.SetText("B2");
    b2.SetManager(b.manager.get());

    a.OnGui([&] { a.manager->DiscoverManagers(); });
    ASSERT_TRUE(a.managersFound.WaitFor(1));
    a.OnGui([&] { a.manager->PairManager(FindManager(a, b.Id())); });
    ASSERT_TRUE(a.profilesFound.WaitFor(1));
    a.OnGui([&] { a.manager->PairManager(FindManager(a, c.Id())); });
    ASSERT_TRUE(a.profilesFound.WaitFor(2));
    auto texts = [&] {
        std::vector<std::string> v;
        for (const auto& p : a.manager->RemoteProfiles().Snapshot()) v.push_back(p.ProfileText);
        return v;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"B1", "B2", "C1"}));
    EXPECT_EQ(a.profilesFound.Items()[0].size(), 2u);

    // b reported again: its profiles leave their places for the end.
    a.OnGui([&] { a.manager->UnPairManager(FindManager(a, b.Id())); });
    a.OnGui([&] { a.manager->PairManager(FindManager(a, b.Id())); });
    ASSERT_TRUE(a.profilesFound.WaitFor(3));
    EXPECT_EQ(texts(), (std::vector<std::string>{"C1", "B1", "B2"}));

    b2.SetManager(nullptr);
}

// The address a search would have reported, without waiting for one.
TTetheringManagerInfo Reach(const Partner& p)
{
    return {p.Id(), "", p.manager->Text(), "127.0.0.1:" + std::to_string(p.manager->ListeningPort())};
}

TTetheringProfileInfo ProfileOf(const Partner& p)
{
    return {p.Id(), p.profile->Identifier(), p.profile->Text(), "", "", 0};
}

bool RanAsInitiator(Partner& p, const Partner& other)
{
    return p.outcomes.WaitForItem(
        [&](const TPairingOutcome& o) { return o.Initiator && o.RemoteManager.ManagerIdentifier == other.Id(); });
}

std::vector<TPairingResult> InitiatorResults(const Partner& p)
{
    std::vector<TPairingResult> v;
    for (const auto& o : p.outcomes.Items())
        if (o.Initiator) v.push_back(o.Result);
    return v;
}

// Both ran their own pairing with the other: each must be told it paired
// (nothing the window would show as a failure), one run must have keyed both
// sides alike, and each side must have learnt the other's profile.
void ExpectOnePairing(Partner& a, Partner& b, const std::shared_ptr<zorvinka::tether::PairingBudget>& budget)
{
    ASSERT_TRUE(RanAsInitiator(a, b));
    ASSERT_TRUE(RanAsInitiator(b, a));
    EXPECT_EQ(InitiatorResults(a), std::vector<TPairingResult>{TPairingResult::Paired});
    EXPECT_EQ(InitiatorResults(b), std::vector<TPairingResult>{TPairingResult::Paired});
    // The channel handshake proves both hold the same key.
    ASSERT_TRUE(a.OnGui([&] { return a.profile->Connect(ProfileOf(b)); }));
    ASSERT_TRUE(b.OnGui([&] { return b.profile->Connect(ProfileOf(a)); }));
    auto lists = [](Partner& p, const Partner& other) {
        return p.profilesFound.WaitForItem([&](const std::vector<TTetheringProfileInfo>& v) {
            return std::any_of(v.begin(), v.end(), [&](const TTetheringProfileInfo& i) {
                return i.ProfileIdentifier == other.profile->Identifier();
            });
        });
    };
    EXPECT_TRUE(lists(a, b));
    EXPECT_TRUE(lists(b, a));
    EXPECT_TRUE(Eventually(
        [&] { return a.manager->PairedManagers().Count() == 1 && b.manager->PairedManagers().Count() == 1; }));
    EXPECT_EQ(a.manager->PairedManagers()[0].ManagerIdentifier, b.Id());
    EXPECT_EQ(b.manager->PairedManagers()[0].ManagerIdentifier, a.Id());
    // A second run that completed would have paired each side once more.
    EXPECT_EQ(a.paired.Size(), 1u);
    EXPECT_EQ(b.paired.Size(), 1u);
    EXPECT_EQ(budget->FailuresWithin(std::chrono::hours(1)), 0u);
}

TEST(SimultaneousPairing, BothSidesEndWithOneKeyAndConnect)
{
    DiscoveryPort port;
    auto budget = std::make_shared<zorvinka::tether::PairingBudget>();
    auto shared = [&](zorvinka::tether::TetheringSettings& s) { s.pairingFailures = budget; };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CountDown start(2), pressed(2);
        Partner a(port.Port(), "T", "4711", "Ap", shared), b(port.Port(), "T", "4711", "Bp", shared);
        const auto toA = Reach(a), toB = Reach(b);
        auto press = [&](Partner& p, const TTetheringManagerInfo& other) {
            // Neither run may finish before the other side's call, which
            // would then find the pairing done and do nothing.
            p.manager->SetOnRequestManagerPassword([&](TObject*, const std::string&, std::string&) { pressed.Wait(); });
            p.OnGui([&] {
                start.ArriveAndWait();
                p.manager->PairManager(other);
                pressed.Arrive();
            });
        };
        std::thread pressA(press, std::ref(a), std::cref(toB));
        press(b, toA);
        pressA.join();
        ExpectOnePairing(a, b, budget);
        if (HasFailure()) return;
    }
}

// One side's run still waits for its password (it has not asked yet) when
// the other side's request arrives: that request is answered, whichever
// identifier is the smaller, and the waiting run then ends as paired.
TEST(SimultaneousPairing, RunNotYetStartedGivesWayToTheOthersRequest)
{
    for (const bool smallerWaits : {true, false}) {
        SCOPED_TRACE(smallerWaits ? "the smaller identifier waits" : "the larger identifier waits");
        DiscoveryPort port;
        auto budget = std::make_shared<zorvinka::tether::PairingBudget>();
        auto shared = [&](zorvinka::tether::TetheringSettings& s) { s.pairingFailures = budget; };
        Gate password;  // outlives the partners: their GUI threads may wait at it
        Partner a(port.Port(), "T", "4711", "Ap", shared), b(port.Port(), "T", "4711", "Bp", shared);
        const zorvinka::common::ScopeExit openOnExit([&password] { password.Open(); });
        Partner& waiting = (a.Id() < b.Id()) == smallerWaits ? a : b;
        Partner& asking = &waiting == &a ? b : a;
        waiting.manager->SetOnRequestManagerPassword([&](TObject*, const std::string& id, std::string&) {
            waiting.passwordRequests.Add(id);
            password.Wait();
        });
        waiting.OnGui([&] { waiting.manager->PairManager(Reach(asking)); });
        ASSERT_TRUE(waiting.passwordRequests.WaitFor(1));
        asking.OnGui([&] { asking.manager->PairManager(Reach(waiting)); });
        ASSERT_TRUE(RanAsInitiator(asking, waiting));
        password.Open();
        ExpectOnePairing(a, b, budget);
    }
}

TEST(ManagerStateTest, DefaultsErrorsAndAdapters)
{
    DiscoveryPort port;
    TTetheringManager m(LoopbackSettings(port.Port(), nullptr));
    EXPECT_TRUE(m.Enabled());
    EXPECT_TRUE(m.SynchronizeEvents());
    EXPECT_EQ(m.AllowedAdapters(), "Network");
    EXPECT_EQ(m.PairedManagers().Count(), 0);
    EXPECT_EQ(m.RemoteProfiles().Count(), 0);
    EXPECT_EQ(m.Identifier().size(), 38u);
    TTetheringManager other(LoopbackSettings(port.Port(), nullptr));
    EXPECT_NE(m.Identifier(), other.Identifier());

    try {
        (void)m.RemoteProfiles()[0];
        ADD_FAILURE() << "no index error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    try {
        m.SetAllowedAdapters("Bluetooth");
        ADD_FAILURE() << "adapters changed while enabled";
    } catch (const ETetheringError& e) {
        EXPECT_STREQ(e.what(), "Cannot change AllowedAdapters, Manager already started.");
    }

    m.SetEnabled(false);
    try {
        m.DiscoverManagers();
        ADD_FAILURE() << "a disabled manager searched";
    } catch (const ETetheringError& e) {
        EXPECT_EQ(std::string(e.what()), "Manager " + m.Identifier() + " is disabled");
    }

    // This build has no Bluetooth transport: enabling fails quietly.
    m.SetAllowedAdapters("Bluetooth");
    m.SetEnabled(true);
    EXPECT_FALSE(m.Enabled());
    m.SetAllowedAdapters("Network");
    m.SetEnabled(true);
    EXPECT_TRUE(m.Enabled());
    EXPECT_NE(m.ListeningPort(), 0);
}

}  // namespace

namespace {

// Two consecutive ports free for UDP and TCP alike, for a range of our own.
std::uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto base = static_cast<std::uint16_t>(40000 + randombytes_uniform(20000));
        bool free = true;
        for (std::uint16_t port : {base, static_cast<std::uint16_t>(base + 1)}) {
            for (auto kind : {zorvinka::tether::SocketKind::Datagram, zorvinka::tether::SocketKind::Stream}) {
                const auto fd = zorvinka::tether::OpenSocket(kind, false);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                free = free && zorvinka::tether::BindSocket(fd.Get(), a);
            }
        }
        if (free) return base;
    }
    return 0;
}

std::uint16_t PortOf(const std::string& connectionString)
{
    return static_cast<std::uint16_t>(std::stoi(connectionString.substr(connectionString.rfind(':') + 1)));
}

}  // namespace

// Managers on one host take the first free ports of the fixed ranges; one
// that finds them all taken falls back to any port, says so, and is still
// found and answered.
TEST(FixedPortsTest, ManagersTakeTheNextFreePortsThenAnyWithALine)
{
    DiscoveryPort port;
    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    const zorvinka::tether::PortRange range{base, static_cast<std::uint16_t>(base + 1)};
    auto lines = std::make_shared<Recorder<std::string>>();
    const auto inRange = [&](zorvinka::tether::TetheringSettings& s) {
        s.replyPorts = range;
        s.listenPorts = range;
        s.log = [lines](TLogLevel level, const std::string& line) {
            if (level == TLogLevel::Warning) lines->Add(line);
        };
    };
    QueryProbe probe(port.Port());
    std::vector<std::unique_ptr<Partner>> managers;
    std::vector<std::uint16_t> replyPorts;
    for (int i = 0; i < 3; ++i) {
        managers.push_back(std::make_unique<Partner>(port.Port(), "T", "1", "P", inRange));
        Partner& m = *managers.back();
        m.OnGui([&] { m.manager->DiscoverManagers(); });
        // Earlier managers' repeated queries may still wait in the probe.
        auto query = probe.WaitForQuery();
        while (query && query->managerId != m.Id()) query = probe.WaitForQuery();
        ASSERT_TRUE(query);
        replyPorts.push_back(query->replyPort);
        ASSERT_TRUE(m.managersFound.WaitFor(1));
    }
    EXPECT_EQ(replyPorts[0], base);
    EXPECT_EQ(replyPorts[1], base + 1);
    EXPECT_TRUE(replyPorts[2] != base && replyPorts[2] != base + 1);

    // The last search was answered by both others, at their listeners' ports.
    std::map<std::string, std::uint16_t> listening;
    const auto found = managers.back()->managersFound.Items()[0];
    for (const auto& m : found) listening[m.ManagerIdentifier] = PortOf(m.ConnectionString);
    EXPECT_EQ(listening[managers[0]->Id()], base);
    EXPECT_EQ(listening[managers[1]->Id()], base + 1);
    ASSERT_EQ(listening.size(), 2u);

    auto said = [&](const std::string& what) {
        const auto all = lines->Items();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.find(what) != std::string::npos && l.find("firewall") != std::string::npos;
        });
    };
    const std::string span = std::to_string(base) + "-" + std::to_string(base + 1);
    EXPECT_EQ(said("every UDP port of " + span + " is taken"), 1);
    EXPECT_EQ(said("every TCP port of " + span + " is taken"), 1);
}

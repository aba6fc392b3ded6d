// What a typed partner address may be, and the name lookup's limit: the
// forms, with a scripted resolver for what a name resolves to, one that
// never answers in time, and the system's own for localhost.
#include "tether/AddressLookup.h"
#include "tether/internal/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace zorvinka::tether;
using namespace std::chrono_literals;

// As the system reads the text.
IPv4Address Address(const char* dotted)
{
    const auto address = ParseIPv4(dotted);
    EXPECT_TRUE(address) << dotted;
    return {address ? ntohl(address->s_addr) : 0};
}

// The two flags are what ParseDottedQuad and IsHostName must say of text. No row sets both; a text
// with neither is no partner address at all.
struct FormCase {
    const char* text;
    bool dottedQuad;
    bool hostName;
};

// GoogleTest finds this by argument type and prints the text for a failing row instead of the
// struct's raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class AddressForms : public testing::TestWithParam<FormCase> {};

TEST_P(AddressForms, AreTold)
{
    const FormCase& c = GetParam();
    const auto dotted = ParseDottedQuad(c.text);
    EXPECT_EQ(dotted.has_value(), c.dottedQuad);
    // What we take for an address, the system reads the same way.
    if (dotted) {
        EXPECT_EQ(*dotted, Address(c.text));
        // Printing must give back the very same text, so a second spelling of an address cannot
        // pass as a dotted quad.
        EXPECT_EQ(DottedQuad(*dotted), c.text);
    }
    EXPECT_EQ(IsHostName(c.text), c.hostName);
}

// Pairs of rows mark the borders of a host name. A last label that reads as a number is refused,
// so a.1 fails while 1.a passes, and 0x7f000001 fails while 0xg, no hex number, passes. One dot at
// the end is allowed after a name but not after an address. Rows are named by index because test
// names cannot hold dots or spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressForms,
    testing::Values(FormCase{"127.0.0.1", true, false}, FormCase{"10.77.2.5", true, false},
                    FormCase{"0.0.0.0", true, false}, FormCase{"255.255.255.255", true, false},
                    // Shortened and octal forms the resolver would read otherwise.
                    FormCase{"10.1", false, false}, FormCase{"010.0.0.1", false, false},
                    FormCase{"1.2.3.04", false, false}, FormCase{"1.2.3", false, false},
                    FormCase{"1.2.3.4.5", false, false}, FormCase{"256.1.1.1", false, false},
                    FormCase{"1..2.3", false, false}, FormCase{"1.2.3.4.", false, false},
                    FormCase{" 1.2.3.4", false, false}, FormCase{"1.2.3.4 ", false, false},
                    FormCase{"+1.2.3.4", false, false}, FormCase{"0x7f.0.0.1", false, false},
                    FormCase{"0x7f000001", false, false}, FormCase{"a.1", false, false}, FormCase{"1.a", false, true},
                    FormCase{"0xg", false, true}, FormCase{"1234.1.1.1", false, false}, FormCase{"", false, false},
                    FormCase{"localhost", false, true}, FormCase{"tablet-3.skola.cz", false, true},
                    FormCase{"tablet-3.skola.cz.", false, true}, FormCase{"1x", false, true},
                    FormCase{"-a", false, false}, FormCase{"a-", false, false}, FormCase{"a..b", false, false},
                    FormCase{".a", false, false}, FormCase{".", false, false}, FormCase{"a b", false, false},
                    FormCase{"a_b", false, false}, FormCase{"škola", false, false}, FormCase{"tablet\n", false, false}),
    [](const testing::TestParamInfo<FormCase>& info) { return "row" + std::to_string(info.index); });

TEST(AddressForms, NamesHaveTheirLengthLimits)
{
    const std::string label63(63, 'a');
    EXPECT_TRUE(IsHostName(label63));
    EXPECT_FALSE(IsHostName(label63 + "a"));
    // 4 labels of 63 and their dots: 255 characters, over the 253 a name may have.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Three labels of 63, three dots and a last label of 61: 189 + 3 + 61 = 253.
    EXPECT_EQ(longest.size(), 253u);
    EXPECT_TRUE(IsHostName(longest));
    // The closing dot does not count towards the limit, so these 254 characters pass.
    EXPECT_TRUE(IsHostName(longest + "."));
    // The last label has only 62 characters here, so it is the total of 254 that is refused.
    EXPECT_FALSE(IsHostName(longest + "b"));
}

// Answers what it was given, and counts the names it was asked.
struct ScriptedResolver {
    std::vector<const char*> answer;
    std::string failure;
    std::vector<std::string> asked;

    NameResolver Resolver()
    {
        // The lambda keeps a pointer to this object, so the object must outlive every call of the
        // resolver.
        return [this](const std::string& name) -> zorvinka::common::Result<std::vector<IPv4Address>> {
            asked.push_back(name);
            // A failure text wins over answer. With both empty the resolver succeeds with no
            // addresses, which the noAddressNoReason row relies on.
            if (!failure.empty()) return zorvinka::common::Failure{failure};
            std::vector<IPv4Address> out;
            for (const char* a : answer) out.push_back(Address(a));
            return out;
        };
    }
};

// One lookup: text goes in, resolved and resolverFailure script the resolver, and expected or
// failure is what must come out. name becomes the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct LookUpCase {
    const char* name;
    const char* text;
    std::vector<const char*> resolved;  // what the resolver answers
    std::string resolverFailure;
    const char* expected;  // null: none
    std::string failure;   // then why
    bool asksResolver;
};

void PrintTo(const LookUpCase& c, std::ostream* os) { *os << c.name; }

class PartnerAddresses : public testing::TestWithParam<LookUpCase> {};

TEST_P(PartnerAddresses, AreLookedUp)
{
    const LookUpCase& c = GetParam();
    ScriptedResolver resolver{c.resolved, c.resolverFailure, {}};
    const PartnerAddress found = LookUpPartnerAddress(c.text, 5s, resolver.Resolver());
    if (c.expected) {
        // Stops the test here, since the next line dereferences the address.
        ASSERT_TRUE(found.address) << found.failure;
        EXPECT_EQ(DottedQuad(*found.address), c.expected);
        EXPECT_EQ(found.failure, "");
    } else {
        EXPECT_FALSE(found.address);
        EXPECT_EQ(found.failure, c.failure);
    }
    // A name is asked for once and unchanged. Dotted addresses and malformed texts must be settled
    // without the resolver, so asked stays empty for them.
    EXPECT_EQ(resolver.asked, c.asksResolver ? std::vector<std::string>{c.text} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartnerAddresses,
    testing::Values(
        LookUpCase{"dotted", "10.77.2.5", {}, "", "10.77.2.5", "", false},
        LookUpCase{"loopback", "127.0.0.2", {}, "", "127.0.0.2", "", false},
        LookUpCase{"unspecified", "0.0.0.0", {}, "", nullptr, "0.0.0.0 is no address of a single host", false},
        LookUpCase{"thisNetwork", "0.1.2.3", {}, "", nullptr, "0.1.2.3 is no address of a single host", false},
        LookUpCase{"multicast", "224.0.0.251", {}, "", nullptr, "224.0.0.251 is no address of a single host", false},
        LookUpCase{
            "broadcast", "255.255.255.255", {}, "", nullptr, "255.255.255.255 is no address of a single host", false},
        LookUpCase{"lastBeforeMulticast", "223.255.255.254", {}, "", "223.255.255.254", "", false},
        LookUpCase{"neither", "a b", {}, "", nullptr, "neither an IPv4 address nor a host name", false},
        LookUpCase{"shortened", "10.1", {}, "", nullptr, "neither an IPv4 address nor a host name", false},
        LookUpCase{"name", "tablet", {"10.77.2.5", "10.77.2.6"}, "", "10.77.2.5", "", true},
        LookUpCase{
            "firstHostAddress", "tablet", {"0.0.0.0", "239.1.1.1", "192.168.1.20"}, "", "192.168.1.20", "", true},
        LookUpCase{"noHostAddress",
                   "tablet",
                   {"224.0.0.1"},
                   "",
                   nullptr,
                   "the name resolves to no address of a single host",
                   true},
        LookUpCase{"unknownName",
                   "tablet.skola.cz",
                   {},
                   "Name or service not known",
                   nullptr,
                   "the name does not resolve: Name or service not known",
                   true},
        LookUpCase{"noAddressNoReason", "tablet", {}, "", nullptr, "the name does not resolve: no IPv4 address", true}),
    [](const testing::TestParamInfo<LookUpCase>& info) { return std::string(info.param.name); });

TEST(PartnerAddresses, NameThatTakesTooLongCountsAsNone)
{
    // The resolver uses these locals by reference and is still running when the lookup returns, so
    // the test must see ended before it leaves.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false, ended = false;
    const NameResolver stalled = [&](const std::string&) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        // The mutex stays held until the lambda returns, so the test cannot wake and see ended
        // before the late answer has been built.
        ended = true;
        changed.notify_all();
        return std::vector<IPv4Address>{Address("10.0.0.5")};
    };
    const auto start = std::chrono::steady_clock::now();
    // release is set only after this returns, so a lookup that waited for its resolver would hang
    // here.
    const PartnerAddress found = LookUpPartnerAddress("tablet", 200ms, stalled);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(found.address);
    EXPECT_EQ(found.failure, "the name did not resolve within 200 ms");
    EXPECT_GE(took, 200ms);
    // The bound is wide so that a slow machine does not fail the test.
    EXPECT_LT(took, 10s);  // it does not wait for the resolver

    // The resolver's late answer goes nowhere; its thread ends by itself.
    std::unique_lock lock(mutex);
    // Set under the mutex the resolver checks it with, so the wake-up cannot be missed. The
    // resolver gets the mutex once wait_for lets go of it.
    release = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ended; }));
}

TEST(PartnerAddresses, LocalhostResolves)
{
    // Neither limit nor resolver is given, so the defaults are at work.
    const PartnerAddress found = LookUpPartnerAddress("localhost");
    ASSERT_TRUE(found.address) << found.failure;
    // Which loopback address localhost has is up to the system, so no exact one is expected.
    EXPECT_TRUE(found.address->Loopback()) << DottedQuad(*found.address);
}

TEST(PartnerAddresses, NameThatDoesNotResolve)
{
    // The resolver asks a name server for it: only where none can be reached.
    const char* inNamespace = std::getenv("ZT_IN_NETNS");
    // Unset or anything but 1 skips the test.
    if (!inNamespace || std::string(inNamespace) != "1") GTEST_SKIP() << "would ask a name server beyond loopback";
    // The top-level name invalid is reserved and never exists in public DNS.
    const PartnerAddress found = LookUpPartnerAddress("zorvinka.invalid");
    EXPECT_FALSE(found.address);
    // Either ending is right: the system's resolver may fail at once, with a reason whose wording
    // varies, or still be trying when the default limit of 1000 ms passes.
    EXPECT_TRUE(found.failure.starts_with("the name does not resolve: ") ||
                found.failure == "the name did not resolve within 1000 ms")
        << found.failure;
}

}  // namespace

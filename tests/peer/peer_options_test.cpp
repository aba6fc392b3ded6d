// The peer's command line: each mode's defaults, the options in any order,
// and the one line a wrong command line is refused with (stderr shows it as
// it stands here).
#include "PeerOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zorvinka::peer::ParsePeerOptions;
using zorvinka::peer::PeerOptions;
using zorvinka::peer::SendItem;
using zorvinka::peer::UsageError;

TEST(PeerOptions, EachModeHasItsOwnDefaults)
{
    const PeerOptions listen = ParsePeerOptions({"listen", "--pin", "123"});
    EXPECT_EQ(listen.mode, PeerOptions::Mode::Listen);
    EXPECT_EQ(listen.pin, "123");
    EXPECT_EQ(listen.profileText, "Zorvinka");
    EXPECT_EQ(listen.managerText, "RuvuRarodarerIredide");
    EXPECT_EQ(listen.port, 47474);
    EXPECT_FALSE(listen.timeoutSeconds);

    const PeerOptions discover = ParsePeerOptions({"discover", "--pin", ""});
    EXPECT_EQ(discover.mode, PeerOptions::Mode::Discover);
    EXPECT_EQ(discover.pin, "");
    EXPECT_EQ(discover.profileText, "DUZ");
    EXPECT_EQ(discover.timeoutSeconds, 60.0);
}

TEST(PeerOptions, OptionsAndSendsInTheOrderGiven)
{
    const PeerOptions o = ParsePeerOptions({"listen",
                                            "--send-text",
                                            "@TEXT",
                                            "ahoj",
                                            "--lan",
                                            "--port",
                                            "0",
                                            "--send-number",
                                            "n",
                                            "-9223372036854775808",
                                            "--verbose",
                                            "--failure-limit",
                                            "3",
                                            "--exit-after",
                                            "2",
                                            "--answer-after",
                                            "2",
                                            "--send-bool",
                                            "b",
                                            "false",
                                            "--pin",
                                            "9",
                                            "--timeout",
                                            "1.5",
                                            "--profile",
                                            "P",
                                            "--manager-text",
                                            "M"});
    EXPECT_TRUE(o.lan && o.verbose && !o.help);
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.failureLimit, 3u);
    EXPECT_EQ(o.exitAfter, 2u);
    EXPECT_EQ(o.answerAfter, 2u);
    EXPECT_EQ(o.timeoutSeconds, 1.5);
    EXPECT_EQ(o.pin, "9");
    EXPECT_EQ(o.profileText, "P");
    EXPECT_EQ(o.managerText, "M");
    ASSERT_EQ(o.sends.size(), 3u);
    EXPECT_EQ(o.sends[0].kind, SendItem::Kind::Text);
    EXPECT_EQ(o.sends[0].description, "@TEXT");
    EXPECT_EQ(o.sends[0].text, "ahoj");
    EXPECT_EQ(o.sends[1].kind, SendItem::Kind::Number);
    EXPECT_EQ(o.sends[1].number, INT64_MIN);
    EXPECT_EQ(o.sends[2].kind, SendItem::Kind::Bool);
    EXPECT_FALSE(o.sends[2].flag);
}

TEST(PeerOptions, HelpEndsTheReadingWhereItStands)
{
    EXPECT_TRUE(ParsePeerOptions({"-h"}).help);
    // Neither the missing PIN nor what follows is looked at.
    EXPECT_TRUE(ParsePeerOptions({"discover", "--help", "--bogus"}).help);
}

struct AddressCase {
    const char* name;
    std::vector<std::string> args;
    std::string address;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class PeerAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(PeerAddress, IsTheDottedAddressTheSearchesAsk)
{
    std::vector<std::string> args{"discover", "--pin", "1"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(ParsePeerOptions(args).address, GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerAddress,
    testing::Values(AddressCase{"none", {}, ""}, AddressCase{"loopback", {"--address", "127.0.0.1"}, "127.0.0.1"},
                    AddressCase{"otherLoopback", {"--address", "127.1.2.3"}, "127.1.2.3"},
                    AddressCase{"name", {"--address", "localhost"}, "127.0.0.1"},
                    // Beyond loopback with --lan, before or after it.
                    AddressCase{"lanAfter", {"--address", "10.77.2.5", "--lan"}, "10.77.2.5"},
                    AddressCase{"lanBefore", {"--lan", "--address", "192.168.1.20"}, "192.168.1.20"},
                    AddressCase{"lastOneCounts", {"--address", "127.0.0.2", "--address", "127.0.0.3"}, "127.0.0.3"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(PeerAddress, NameThatDoesNotResolveIsRefused)
{
    // The resolver asks a name server for it: only where none can be reached.
    const char* inNamespace = std::getenv("ZT_IN_NETNS");
    if (!inNamespace || std::string(inNamespace) != "1") GTEST_SKIP() << "would ask a name server beyond loopback";
    try {
        ParsePeerOptions({"discover", "--pin", "1", "--lan", "--address", "zorvinka.invalid"});
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        const std::string line = e.what();
        EXPECT_TRUE(line.starts_with(
            "--address needs the partner's IPv4 address or host name, not 'zorvinka.invalid': the name d"))
            << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PeerOptionsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PeerOptionsRefused, WithOneLine)
{
    try {
        ParsePeerOptions(GetParam().args);
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PeerOptionsRefused,
    testing::Values(
        RefusedCase{"noMode", {}, "missing mode: expected 'listen' or 'discover'"},
        RefusedCase{"unknownMode", {"talk"}, "unknown mode 'talk': expected 'listen' or 'discover'"},
        RefusedCase{"noPin", {"listen", "--lan"}, "--pin is required"},
        RefusedCase{"noValue", {"listen", "--pin"}, "--pin needs a value"},
        RefusedCase{"noDescription", {"listen", "--send-text"}, "--send-text needs a value"},
        RefusedCase{"noPayload", {"listen", "--send-file", "d"}, "--send-file needs two values"},
        RefusedCase{"emptyInbox", {"listen", "--inbox", ""}, "--inbox needs a folder"},
        RefusedCase{
            "portTooLarge", {"listen", "--port", "65536"}, "--port needs a port number from 0 to 65535, not '65536'"},
        RefusedCase{"noCount", {"listen", "--exit-after", "0"}, "--exit-after needs a positive count, not '0'"},
        RefusedCase{"limitTooLarge",
                    {"listen", "--failure-limit", "4294967296"},
                    "--failure-limit needs a positive count, not '4294967296'"},
        RefusedCase{
            "answerAfterWhenDiscovering", {"discover", "--answer-after", "1"}, "unknown option '--answer-after'"},
        RefusedCase{"answerAfterTheExit",
                    {"listen", "--pin", "1", "--exit-after", "1", "--answer-after", "2"},
                    "--answer-after must not exceed --exit-after"},
        RefusedCase{"endlessTimeout",
                    {"discover", "--timeout", "inf"},
                    "--timeout needs a positive number of seconds, not 'inf'"},
        RefusedCase{"noSuchFile",
                    {"listen", "--send-file", "d", "/nonexistent/file"},
                    "--send-file: no such file: /nonexistent/file"},
        RefusedCase{"numberWithAFraction",
                    {"listen", "--send-number", "d", "1.5"},
                    "--send-number needs a 64-bit integer, not '1.5'"},
        RefusedCase{
            "boolInWords", {"listen", "--send-bool", "d", "yes"}, "--send-bool needs 'true' or 'false', not 'yes'"},
        RefusedCase{"unknownSend", {"listen", "--send-list", "d", "x"}, "unknown option '--send-list'"},
        RefusedCase{"addressWhenListening", {"listen", "--address", "127.0.0.1"}, "unknown option '--address'"},
        RefusedCase{"noAddress", {"discover", "--address"}, "--address needs a value"},
        RefusedCase{"emptyAddress", {"discover", "--address", ""}, "--address needs an address"},
        RefusedCase{"addressBeyondLoopback",
                    {"discover", "--pin", "1", "--address", "10.77.2.5"},
                    "--address 10.77.2.5 is not on loopback: add --lan to reach it"},
        RefusedCase{"notAnAddress",
                    {"discover", "--pin", "1", "--lan", "--address", "tablet u okna"},
                    "--address needs the partner's IPv4 address or host name, not 'tablet u okna': neither an IPv4 "
                    "address nor a host name"},
        RefusedCase{"shortenedAddress",
                    {"discover", "--pin", "1", "--lan", "--address", "10.1"},
                    "--address needs the partner's IPv4 address or host name, not '10.1': neither an IPv4 address "
                    "nor a host name"},
        RefusedCase{"multicastAddress",
                    {"discover", "--pin", "1", "--lan", "--address", "224.0.0.251"},
                    "--address needs the partner's IPv4 address or host name, not '224.0.0.251': 224.0.0.251 is no "
                    "address of a single host"},
        RefusedCase{"controlCharactersShownScrubbed",
                    {"discover", "--pin", "1", "--address", "a\nb"},
                    "--address needs the partner's IPv4 address or host name, not 'a?b': neither an IPv4 address "
                    "nor a host name"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace

// Which host firewall runs, read from a folder of the test's own that plays
// the system's files and firewall-cmd.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tether/HostNetwork.h"

using zorvinka::tether::HostFirewall;

namespace {

struct FirewallCase {
    const char* name;
    const char* ufwConfig;    // null: no such file
    const char* firewallCmd;  // a shell script's body; null: no such program
    HostFirewall expected;
};

class HostFirewallTest : public ::testing::TestWithParam<FirewallCase> {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart, and the case name does
        // so for the rows.
        root_ = std::filesystem::temp_directory_path() /
                ("zt-firewall-" + std::to_string(::getpid()) + "-" + GetParam().name);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    zorvinka::tether::HostFirewallPlaces Places() const
    {
        zorvinka::tether::HostFirewallPlaces places;
        places.ufwConfig = (root_ / "ufw.conf").string();
        places.firewallCmd = (root_ / "firewall-cmd").string();
        // Far below the 30 seconds that the hanging script sleeps, yet long enough for a shell to
        // start and echo.
        places.firewallCmdLimit = std::chrono::milliseconds(500);
        // The stream is a temporary that closes at the end of the statement, so the script below
        // is complete on disk before it is made executable and run. A null leaves the path
        // pointing at nothing.
        if (GetParam().ufwConfig) std::ofstream(places.ufwConfig) << GetParam().ufwConfig;
        if (GetParam().firewallCmd) {
            std::ofstream(places.firewallCmd) << "#!/bin/sh\n" << GetParam().firewallCmd << "\n";
            ::chmod(places.firewallCmd.c_str(), 0755);
        }
        return places;
    }

    std::filesystem::path root_;
};

// DetectHostFirewall needs no qualifier: it is found through the namespace of its argument's type.
TEST_P(HostFirewallTest, TellsWhichFirewallRuns) { EXPECT_EQ(DetectHostFirewall(Places()), GetParam().expected); }

const char* const kUfwOn = "# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n";
const char* const kUfwOff = "ENABLED=no\nLOGLEVEL=low\n";

// The stopped firewalld prints a text that itself contains "running" and exits with 252, so
// looking for that word alone would answer wrongly. With both present, ufw wins.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostFirewallTest,
    ::testing::Values(FirewallCase{"none", nullptr, nullptr, HostFirewall::None},
                      FirewallCase{"ufw_installed_off", kUfwOff, nullptr, HostFirewall::None},
                      FirewallCase{"ufw_on", kUfwOn, nullptr, HostFirewall::Ufw},
                      FirewallCase{"ufw_on_quoted", "ENABLED=\"yes\"\n", nullptr, HostFirewall::Ufw},
                      FirewallCase{"firewalld_runs", kUfwOff, "echo running; exit 0", HostFirewall::Firewalld},
                      FirewallCase{"firewalld_stopped", nullptr, "echo not running; exit 252", HostFirewall::None},
                      // A bus that never answers: given up on at the limit.
                      FirewallCase{"firewall_cmd_hangs", nullptr, "exec sleep 30", HostFirewall::None},
                      FirewallCase{"both_ufw_first", kUfwOn, "exit 0", HostFirewall::Ufw}),
    [](const ::testing::TestParamInfo<FirewallCase>& info) { return std::string(info.param.name); });

// Neither path exists, so the answer is None; get() blocks until it is there.
TEST(HostFirewallLater, AnswersTheSameOffTheCallersThread)
{
    zorvinka::tether::HostFirewallPlaces places;
    places.ufwConfig = "/nonexistent/ufw.conf";
    places.firewallCmd = "/nonexistent/firewall-cmd";
    EXPECT_EQ(zorvinka::tether::DetectHostFirewallLater(places).get(), HostFirewall::None);
}

}  // namespace

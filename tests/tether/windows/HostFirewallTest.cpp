// Windows Defender Firewall's policy is asked through COM on a thread of its
// own; whatever the system answers (wine answers "not implemented"), the
// question ends and names no Linux firewall.
#include "tether/HostNetwork.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using zorvinka::tether::HostFirewall;

TEST(HostFirewallWindows, AnswersOffTheCallersThreadWithoutHanging)
{
    auto answer = zorvinka::tether::DetectHostFirewallLater();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const HostFirewall firewall = answer.get();
    EXPECT_TRUE(firewall == HostFirewall::None || firewall == HostFirewall::WindowsPublicNetwork);
    EXPECT_EQ(zorvinka::tether::DetectHostFirewall(), firewall) << "asked twice, on two threads";
}

}  // namespace

// What of this host can keep a search from finding anyone, as far as a
// process without privileges can tell: no local network to broadcast on, or
// a host firewall that drops what nobody asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace zorvinka::tether {

enum class HostFirewall {
    None,  // none that we know of runs
    Ufw,
    Firewalld,
    // Windows Defender Firewall guards a network that Windows calls public,
    // where the installer's rule does not let the program in.
    WindowsPublicNetwork
};

// Where the firewalls show themselves. Tests give a folder of their own.
struct HostFirewallPlaces {
    std::string ufwConfig = "/etc/ufw/ufw.conf";
    // Run with --state; it answers 0 while firewalld runs.
    std::string firewallCmd = "/usr/bin/firewall-cmd";
    std::chrono::milliseconds firewallCmdLimit{2000};
};

// Reads ufw's configuration and asks firewall-cmd; may take up to the limit.
HostFirewall DetectHostFirewall(const HostFirewallPlaces& places = {});

// The same, on a thread of its own, so that the answer is ready when a
// search ends.
std::shared_future<HostFirewall> DetectHostFirewallLater(const HostFirewallPlaces& places = {});

// True when an up interface other than loopback has an IPv4 broadcast
// address, the only kind a search can reach other hosts through.
bool HasLocalNetwork();

// Every IPv4 address of this host's up interfaces as "a.b.c.d", each once,
// loopback ones last: where a manager that serves every interface can be
// reached, for a user to read off and type on the other side.
std::vector<std::string> HostAddresses();

// A UDP port that nobody on this host holds at the moment of asking, as the
// system hands one out; 0 when it hands out none. For a manager that must
// search on a discovery port of its own, away from the product's.
std::uint16_t FreeUdpPort();

}  // namespace zorvinka::tether

// The Windows side of the firewall question. ufw and firewalld do not exist
// here, and Windows Defender Firewall gets its rule for our ports from the
// installer, so nothing is reported.
#include "tether/HostNetwork.h"

namespace zorvinka::tether {

HostFirewall DetectHostFirewall(const HostFirewallPlaces&) { return HostFirewall::None; }

}  // namespace zorvinka::tether

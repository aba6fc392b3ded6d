// A partner's address as a user gives it, for a search to ask directly
// where its broadcast cannot reach (a partner behind a router): an IPv4
// address, or a host name that the system's resolver turns into one within a
// time limit. The resolver itself differs between the systems
// (posix/NameResolver.cpp, windows/NameResolver.cpp); the rest is here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace zorvinka::tether {

// An IPv4 address as a number, a.b.c.d as a << 24 | b << 16 | c << 8 | d: the
// window's headers carry it without the system's socket headers (whose
// Windows side renames half the Win32 API by macros).
struct IPv4Address {
    std::uint32_t value = 0;
    bool operator==(const IPv4Address&) const = default;
    bool Loopback() const { return value >> 24 == 127; }
};

// How long a name may take: the window waits for it before its search starts.
inline constexpr std::chrono::milliseconds kNameLookupLimit{1000};

// Four decimal numbers from 0 to 255 joined by dots, without leading zeros;
// nothing else. The resolver would take "10.1" for 10.0.0.1 and "010.0.0.1"
// for 8.0.0.1, which is not what anybody typed.
std::optional<IPv4Address> ParseDottedQuad(std::string_view text);
// The same in text, as ParseDottedQuad takes it.
std::string DottedQuad(IPv4Address address);

// Letters, digits and hyphens in labels of 1 to 63 characters joined by dots,
// at most 253 in all, a hyphen at neither end of a label, one final dot
// allowed. The last label is no number ("10.1", "0x7f.0.0.1", "0x7f000001"):
// such text is an address in a form the resolver reads its own way.
bool IsHostName(std::string_view text);

// The system's resolver, asked for IPv4 addresses only. Takes as long as the
// system does; a failure, with the system's words, when the name does not
// resolve.
common::Result<std::vector<IPv4Address>> ResolveIPv4(const std::string& name);
using NameResolver = std::function<common::Result<std::vector<IPv4Address>>(const std::string& name)>;

struct PartnerAddress {
    std::optional<IPv4Address> address;
    std::string failure;  // why there is none, for a diagnostic line
};

// text as it stands (no blanks taken off): a dotted IPv4 address at once, or a
// host name resolved by resolve on a thread of its own and given up after
// limit, the thread then left to end by itself. Of what the name resolves to,
// the first address a host can have; an unspecified, multicast or broadcast
// address is none.
PartnerAddress LookUpPartnerAddress(const std::string& text, std::chrono::milliseconds limit = kNameLookupLimit,
                                    const NameResolver& resolve = ResolveIPv4);

}  // namespace zorvinka::tether

// The name lookup: the system's getaddrinfo, IPv4 only. A name passes
// IsHostName before it comes here, so it is ASCII and Windows' ANSI call
// spells it as the wide one would.
#include "tether/AddressLookup.h"

#include "tether/internal/SocketSystem.h"

namespace zorvinka::tether {

common::Result<std::vector<IPv4Address>> ResolveIPv4(const std::string& name)
{
    StartSockets();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) return common::Failure{NameLookupErrorText(result)};
    std::vector<IPv4Address> addresses;
    for (const addrinfo* i = list; i; i = i->ai_next)
        if (i->ai_family == AF_INET && i->ai_addr)
            addresses.push_back({ntohl(reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr)});
    ::freeaddrinfo(list);
    return addresses;
}

}  // namespace zorvinka::tether

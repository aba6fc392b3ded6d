// What the host tells about its network, the same on every system; which
// firewall runs is asked in posix/ or windows/HostFirewall.cpp.
#include "tether/HostNetwork.h"

#include "tether/internal/Socket.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace zorvinka::tether {

std::shared_future<HostFirewall> DetectHostFirewallLater(const HostFirewallPlaces& places)
{
    std::packaged_task<HostFirewall()> task([places] { return DetectHostFirewall(places); });
    std::shared_future<HostFirewall> answer = task.get_future().share();
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error&) {
        std::promise<HostFirewall> none;
        none.set_value(HostFirewall::None);
        return none.get_future().share();
    }
    return answer;
}

std::vector<std::string> HostAddresses()
{
    std::vector<std::string> out, loopback;
    for (const auto& i : UpInterfaceAddresses()) {
        sockaddr_in a{};
        a.sin_addr = i.address;
        auto text = FormatAddress(a);
        auto& list = IsLoopback(i.address) ? loopback : out;
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
    }
    out.insert(out.end(), loopback.begin(), loopback.end());
    return out;
}

bool HasLocalNetwork()
{
    for (const auto& target : BroadcastTargets(TInterfaceScope::AllInterfaces))
        if (!IsLoopback(target.address)) return true;
    return false;
}

std::uint16_t FreeUdpPort()
{
    const Fd probe = BindUdp(0, false);
    return probe.Valid() ? LocalPort(probe.Get()) : 0;
}

}  // namespace zorvinka::tether

// What the host tells about its network, the same on every system; which
// firewall runs is asked in posix/ or windows/HostFirewall.cpp.
#include "tether/HostNetwork.h"

#include "tether/Socket.h"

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

bool HasLocalNetwork()
{
    for (const auto& target : BroadcastTargets(TInterfaceScope::AllInterfaces))
        if (!IsLoopback(target.address)) return true;
    return false;
}

}  // namespace zorvinka::tether

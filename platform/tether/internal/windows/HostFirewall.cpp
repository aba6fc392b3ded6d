// The Windows side of the firewall question. ufw and firewalld do not exist
// here, and the installer gives Windows Defender Firewall a rule that lets
// the program in on private and domain networks. On a network that Windows
// calls public (its choice for a network it does not know) the firewall
// still drops what nobody asked for, unless the user has changed that.
#include "tether/HostNetwork.h"

#include <windows.h>

#include <netfw.h>

namespace zorvinka::tether {

namespace {

// COM on this thread for as long as the object lives.
class ComApartment {
public:
    ComApartment() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComApartment()
    {
        if (ok_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace

HostFirewall DetectHostFirewall(const HostFirewallPlaces&)
{
    ComApartment com;
    if (!com.Ok()) return HostFirewall::None;
    INetFwPolicy2* policy = nullptr;
    if (FAILED(::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                  reinterpret_cast<void**>(&policy))))
        return HostFirewall::None;
    // A policy that cannot say (wine's answers E_NOTIMPL) reports nothing.
    long current = 0;
    VARIANT_BOOL on = VARIANT_FALSE;
    const bool guardedPublic =
        SUCCEEDED(policy->get_CurrentProfileTypes(&current)) && (current & NET_FW_PROFILE2_PUBLIC) != 0 &&
        SUCCEEDED(policy->get_FirewallEnabled(NET_FW_PROFILE2_PUBLIC, &on)) && on == VARIANT_TRUE;
    policy->Release();
    return guardedPublic ? HostFirewall::WindowsPublicNetwork : HostFirewall::None;
}

}  // namespace zorvinka::tether

// What the sweep's tests share: addresses by their text, a fake interface
// list's entries, and a discovery service that searches on loopback with the
// interfaces the test gives it and keeps its diagnostic lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tether/internal/DiscoveryService.h"
#include "support/Loopback.h"
#include "support/Waiting.h"

namespace zorvinka::tethertest {

using namespace std::chrono_literals;

inline in_addr Ip(const char* text)
{
    auto a = tether::ParseIPv4(text);
    EXPECT_TRUE(a) << text;
    return a.value_or(in_addr{});
}

inline std::string Text(in_addr a)
{
    sockaddr_in s{};
    s.sin_addr = a;
    return tether::FormatAddress(s);
}

inline tether::InterfaceAddress Iface(const char* name, const char* address, unsigned prefix,
                                      tether::InterfaceKind kind = tether::InterfaceKind::Broadcast)
{
    return {name, Ip(address), prefix, kind};
}

inline constexpr const char* kSearcherId = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
inline constexpr const char* kPartnerId = "{3B1F5C2A-7E4D-4A9B-8C6E-1D2F3A4B5C6D}";

struct Searcher {
    Searcher(const tether::TetheringSettings& settings, std::string id,
             std::vector<tether::InterfaceAddress> interfaces)
    {
        tether::DiscoveryService::Callbacks cb;
        cb.ownAnnouncement = [id] { return tether::DiscoveryAnnounce{id, "RuvuRarodarerIredide", "desk", 40123, 0}; };
        cb.searchFinished = [this](std::vector<TTetheringManagerInfo> found) { finished.Add(std::move(found)); };
        cb.shutdownNoticed = [](const tether::ShutdownNotice&) { return false; };
        cb.interfaces = [interfaces] { return interfaces; };
        service = std::make_unique<tether::DiscoveryService>(
            settings, tether::LinkLog([this](TLogLevel, const std::string& line) { lines.Add(line); }), id,
            std::move(cb));
    }

    bool Said(const std::string& part) const
    {
        const auto all = lines.Items();
        return std::any_of(all.begin(), all.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
    }

    testsupport::Recorder<std::vector<TTetheringManagerInfo>> finished;
    testsupport::Recorder<std::string> lines;
    std::unique_ptr<tether::DiscoveryService> service;
};

// A search on every interface broadcasts on each of them: only inside the
// suite's own network namespace, where loopback is the only one.
inline bool InPrivateNamespace()
{
    const char* flag = std::getenv("ZT_IN_NETNS");
    return flag && std::string(flag) == "1";
}

// The product's proportions, a shorter window.
inline tether::TetheringSettings SweepSettings(std::uint16_t port, TInterfaceScope scope)
{
    auto s = testsupport::LoopbackSettings(port);
    s.interfaces = scope;
    s.managerSearchWindow = 2000ms;
    s.sweepAfter = 1000ms;
    return s;
}

}  // namespace zorvinka::tethertest

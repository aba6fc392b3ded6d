// Helpers for the framework's in-process tests on top of the shared test
// support (held discovery ports, loopback settings, the partner, waiting on
// conditions): a pairing budget's clock, random bytes and pairing in one step.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sodium.h>

#include "tether/internal/PairingBudget.h"
#include "tether/internal/Socket.h"
#include "tether/TTetheringAppProfile.h"
#include "tether/TTetheringManager.h"
#include "tether/TetheringSettings.h"
#include "support/Loopback.h"
#include "support/Partner.h"
#include "support/Waiting.h"

namespace zorvinka::tethertest {

using namespace zorvinka::testsupport;

// A pairing budget's clock that the test can move forward.
struct SkippableClock {
    std::shared_ptr<std::atomic<std::int64_t>> skipped = std::make_shared<std::atomic<std::int64_t>>(0);
    tether::PairingBudget::TimeSource Source() const
    {
        return [s = skipped] { return tether::Clock::now() + std::chrono::nanoseconds(s->load()); };
    }
    void Skip(tether::Clock::duration d)
    {
        *skipped += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
};

inline std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    randombytes_buf(v.data(), v.size());
    return v;
}

// A manager that p's last searches found.
inline TTetheringManagerInfo FindManager(const Partner& p, const std::string& id)
{
    for (const auto& list : p.managersFound.Items())
        for (const auto& m : list)
            if (m.ManagerIdentifier == id) return m;
    ADD_FAILURE() << "manager " << id << " not found";
    return {};
}

inline TTetheringProfileInfo FirstProfileOf(const TTetheringManager& m, const std::string& managerId)
{
    const auto& l = m.RemoteProfiles();
    for (int i = 0; i < l.Count(); ++i)
        if (l[i].ManagerIdentifier == managerId) return l[i];
    return {};
}

// a discovers the manager, pairs with it and waits until its profiles are
// known to a.
inline TTetheringProfileInfo PairAndLearn(Partner& a, const std::string& managerId)
{
    auto before = a.managersFound.Size();
    a.OnGui([&] { a.manager->DiscoverManagers(); });
    EXPECT_TRUE(a.managersFound.WaitFor(before + 1));
    auto info = FindManager(a, managerId);
    auto profilesBefore = a.profilesFound.Size();
    a.OnGui([&] { a.manager->PairManager(info); });
    EXPECT_TRUE(a.profilesFound.WaitFor(profilesBefore + 1));
    return FirstProfileOf(*a.manager, managerId);
}

inline TTetheringProfileInfo PairAndLearn(Partner& a, Partner& b) { return PairAndLearn(a, b.Id()); }

}  // namespace zorvinka::tethertest

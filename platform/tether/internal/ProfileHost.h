// What a profile needs of the manager it is attached to: the manager's
// settings and log, whether it is on, its paired managers' connections and
// its worker threads. The manager implements it; the profile holds it weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "tether/internal/Channel.h"
#include "tether/LinkLog.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

class EventDispatcher;
class ProfileCore;

class ProfileHost {
public:
    virtual ~ProfileHost() = default;

    virtual const TetheringSettings& Settings() const = 0;
    virtual const LinkLog& Log() const = 0;
    virtual const std::string& Identifier() const = 0;
    virtual std::shared_ptr<EventDispatcher> Dispatcher() const = 0;
    virtual bool Enabled() const = 0;

    virtual void RegisterProfile(const std::shared_ptr<ProfileCore>& profile) = 0;
    virtual void UnregisterProfile(const std::shared_ptr<ProfileCore>& profile) = 0;

    virtual bool KnowsManager(const std::string& managerId) const = 0;
    virtual bool KnowsProfile(const TTetheringProfileInfo& p) const = 0;
    // An authenticated, sealed connection, never null; a failure when the
    // manager is not paired or the attempt failed or was refused.
    virtual common::Result<std::shared_ptr<Channel>> OpenChannel(const std::string& managerId,
                                                                 ConnectionPurpose purpose,
                                                                 Clock::time_point connectDeadline,
                                                                 Clock::time_point deadline) = 0;
    // A worker thread from the manager's bounded set; false when none is
    // free (the refusal is logged).
    [[nodiscard]] virtual bool SpawnWorker(std::function<void()> work, std::string_view what) = 0;
};

}  // namespace zorvinka::tether

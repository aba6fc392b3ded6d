// The requests of a control connection, in both directions: asking a
// paired manager for its profiles or telling it of an unpairing, and
// answering those requests; with the hand-over of an authenticated profile
// connection to the profile it names. Runs on the caller's thread or a
// worker, without a lock of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Result.h"
#include "tether/internal/Channel.h"
#include "tether/internal/ConnectionListener.h"
#include "tether/LinkLog.h"
#include "tether/TetheringSettings.h"
#include "tether/TetheringTypes.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

class Dialer;
class LinkSupervisor;
class ManagerEvents;
class PeerDirectory;
class ProfileRegistry;

class ControlRequests {
public:
    struct Parts {
        Dialer& dialer;
        PeerDirectory& directory;
        ProfileRegistry& profiles;
        ManagerEvents& events;
        LinkSupervisor& supervisor;
    };
    ControlRequests(const TetheringSettings& settings, LinkLog log, Parts parts);

    // After a pairing: asks for the profiles, records them, raises their event.
    void DiscoverProfiles(const TTetheringManagerInfo& info);
    // Tells the remote manager (best effort) and unpairs it here all the same.
    void Unpair(const TTetheringManagerInfo& info);
    // An authenticated connection, on a worker: the one request of a control
    // connection, or the resources of a profile connection.
    void Serve(const std::shared_ptr<Channel>& ch, const HelloMessage& hello, ConnectionTicket place);

private:
    // One attempt: the profiles, or why they did not arrive.
    common::Result<std::vector<ProfileRecord>> AskForProfiles(const TTetheringManagerInfo& info,
                                                              Clock::time_point deadline);

    const TetheringSettings& settings_;
    const LinkLog log_;
    const Parts parts_;
};

}  // namespace zorvinka::tether

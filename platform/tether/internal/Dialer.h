// Connections this manager opens: the TCP connect, which stopping cuts
// short, and for a paired manager the hellos and the channel handshake that
// make it authenticated and sealed. Runs on the caller's thread, without a
// lock of its own.
#pragma once

#include <memory>
#include <string>

#include "common/Result.h"
#include "tether/internal/Channel.h"
#include "tether/TetheringSettings.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

class LinkSupervisor;
class LocalManager;
class PeerDirectory;

class Dialer {
public:
    Dialer(const LocalManager& local, const PeerDirectory& directory, LinkSupervisor& supervisor,
           TetheringSettings::Ms deadAfterSilence);

    // A tracked plain connection; null when none came about by deadline.
    std::shared_ptr<Channel> Connect(const sockaddr_in& to, Clock::time_point deadline);
    // A failure when the manager is not paired or the attempt failed or was
    // refused; a channel given is never null.
    common::Result<std::shared_ptr<Channel>> OpenChannel(const std::string& managerId, ConnectionPurpose purpose,
                                                         Clock::time_point connectDeadline, Clock::time_point deadline);

private:
    const LocalManager& local_;
    const PeerDirectory& directory_;
    LinkSupervisor& supervisor_;
    const TetheringSettings::Ms deadAfterSilence_;
};

}  // namespace zorvinka::tether

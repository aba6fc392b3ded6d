// The manager's open connections while it runs: each is tracked so that
// stopping closes it, and the keep-alive thread pings idle ones and closes
// dead ones. The stop flag and the wake descriptor let blocked connects and
// waits end at once. Tracking and stopping share one lock, so no connection
// slips in after the stop has closed the others.
#pragma once

#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include "tether/internal/Channel.h"
#include "tether/LinkLog.h"
#include "tether/internal/Socket.h"
#include "tether/TetheringSettings.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class LinkSupervisor {
public:
    LinkSupervisor(TetheringSettings::Ms keepAliveInterval, LinkLog log);
    ~LinkSupervisor();

    void Reopen() EXCLUDES(mutex_);
    // False (logged) when the thread cannot be started.
    bool StartKeepAlive();
    // The stop: waits end and pending connects abort.
    void Signal() EXCLUDES(mutex_);
    // After the workers were told: closes every connection and joins the keep-alive thread.
    void CloseAll() EXCLUDES(mutex_);

    // Closed at once while stopping.
    void Track(const std::shared_ptr<Channel>& channel) EXCLUDES(mutex_);
    bool WaitStopped(Clock::time_point until) EXCLUDES(mutex_);  // true when stopping
    SocketHandle WakeDescriptor() const { return wake_.ReadFd(); }

private:
    void KeepAliveLoop() EXCLUDES(mutex_);

    const TetheringSettings::Ms keepAliveInterval_;
    const LinkLog log_;
    WakePipe wake_;  // readable while stopping
    std::thread keepAlive_;

    Mutex mutex_;
    std::condition_variable stopCv_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::vector<std::weak_ptr<Channel>> channels_ GUARDED_BY(mutex_);
};

}  // namespace zorvinka::tether

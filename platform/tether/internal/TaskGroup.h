// The manager's worker threads (pairing runs, authenticated connections,
// event deliveries): a bounded set. Spawn() refuses work once the group is
// stopped, at its thread limit, or when the system will not start another
// thread; the caller then handles the refusal where it happens. Stop()
// refuses new work; JoinAll() waits for the rest, except the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
#include <thread>

#include "tether/LinkLog.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class TaskGroup {
public:
    TaskGroup(std::size_t maxThreads, LinkLog log);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // what names the work in the diagnostic line written when it is refused.
    [[nodiscard]] bool Spawn(std::function<void()> work, std::string_view what) EXCLUDES(mutex_);
    void Stop() EXCLUDES(mutex_);
    void JoinAll() EXCLUDES(mutex_);
    void Reopen() EXCLUDES(mutex_);
    std::size_t Running() EXCLUDES(mutex_);

private:
    struct Task {
        std::thread thread;
        // Set by the worker as it ends, under the group's lock: a flag of its
        // own the worker can keep after its task left the list.
        std::shared_ptr<bool> done;
    };
    // The tasks whose work has ended, out of the list, to be joined without
    // the lock.
    std::list<Task> TakeFinished() REQUIRES(mutex_);

    const std::size_t maxThreads_;
    const LinkLog log_;
    // A leaf: never held while work runs, a worker is joined or a line is
    // logged.
    Mutex mutex_;
    std::list<Task> tasks_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace zorvinka::tether

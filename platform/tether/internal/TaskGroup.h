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
#include <mutex>
#include <string_view>
#include <thread>

#include "tether/LinkLog.h"

namespace zorvinka::tether {

class TaskGroup {
public:
    TaskGroup(std::size_t maxThreads, LinkLog log);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // what names the work in the diagnostic line written when it is refused.
    [[nodiscard]] bool Spawn(std::function<void()> work, std::string_view what);
    void Stop();
    void JoinAll();
    void Reopen();
    std::size_t Running();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    void ReapFinished(std::unique_lock<std::mutex>& lock);

    const std::size_t maxThreads_;
    const LinkLog log_;
    std::mutex mutex_;
    std::list<Task> tasks_;
    bool stopped_ = false;
};

}  // namespace zorvinka::tether

// The manager's short-lived worker threads (pairing, profile discovery,
// event delivery, one reader per incoming connection). Stop() refuses new
// work; JoinAll() waits for the rest, except the calling thread itself.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tether {

class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    bool Spawn(std::function<void()> work);
    void Stop();
    void JoinAll();
    void Reopen();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    void ReapFinished(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::list<Task> tasks_;
    bool stopped_ = false;
};

}  // namespace tether

// Worker threads of a manager.
#include "TaskGroup.h"

namespace tether {

TaskGroup::~TaskGroup()
{
    Stop();
    JoinAll();
}

bool TaskGroup::Spawn(std::function<void()> work)
{
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    ReapFinished(lock);
    auto done = std::make_shared<bool>(false);
    tasks_.push_back({std::thread([this, done, work = std::move(work)] {
                          try {
                              work();
                          } catch (...) {
                              // A worker's failure ends that piece of work only.
                          }
                          std::lock_guard l(mutex_);
                          *done = true;
                      }),
                      done});
    return true;
}

void TaskGroup::ReapFinished(std::unique_lock<std::mutex>& lock)
{
    std::list<Task> finished;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (*it->done) {
            auto next = std::next(it);
            finished.splice(finished.end(), tasks_, it);
            it = next;
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (auto& t : finished) t.thread.join();
    lock.lock();
}

void TaskGroup::Stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void TaskGroup::JoinAll()
{
    for (;;) {
        std::list<Task> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(tasks_);
        }
        if (all.empty()) return;
        for (auto& t : all) {
            if (t.thread.get_id() == std::this_thread::get_id())
                t.thread.detach();  // tear-down from inside a worker's own handler
            else
                t.thread.join();
        }
    }
}

void TaskGroup::Reopen()
{
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

}  // namespace tether

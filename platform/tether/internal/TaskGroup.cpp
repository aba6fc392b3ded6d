// Worker threads of a manager.
#include "tether/internal/TaskGroup.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace zorvinka::tether {

TaskGroup::TaskGroup(std::size_t maxThreads, LinkLog log) : maxThreads_(maxThreads), log_(std::move(log)) {}

TaskGroup::~TaskGroup()
{
    Stop();
    JoinAll();
}

bool TaskGroup::Spawn(std::function<void()> work, std::string_view what)
{
    MutexLock lock(mutex_);
    if (stopped_) return false;
    if (auto finished = TakeFinished(); !finished.empty()) {
        lock.Unlock();
        for (auto& t : finished) t.thread.join();
        lock.Lock();
    }
    if (stopped_) return false;
    if (tasks_.size() >= maxThreads_) {
        lock.Unlock();
        log_.Throttled("workers.full", TLogLevel::Warning,
                       "no worker for " + std::string(what) + ": all " + std::to_string(maxThreads_) +
                           " worker threads are busy");
        return false;
    }
    auto done = std::make_shared<bool>(false);
    try {
        tasks_.push_back({std::thread([this, done, work = std::move(work), what = std::string(what)] {
                              // A worker's failure ends that piece of work only.
                              try {
                                  work();
                              } catch (const std::exception& e) {
                                  log_.Warning("the worker for " + what + " ended with an error: " + e.what());
                              } catch (...) {
                                  log_.Warning("the worker for " + what + " ended with an error");
                              }
                              MutexLock l(mutex_);
                              *done = true;
                          }),
                          done});
    } catch (const std::system_error& e) {
        lock.Unlock();
        log_.Throttled("workers.refused", TLogLevel::Warning, "no worker for " + std::string(what) + ": " + e.what());
        return false;
    }
    return true;
}

std::size_t TaskGroup::Running()
{
    MutexLock lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !*t.done; }));
}

std::list<TaskGroup::Task> TaskGroup::TakeFinished()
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
    return finished;
}

void TaskGroup::Stop()
{
    MutexLock lock(mutex_);
    stopped_ = true;
}

void TaskGroup::JoinAll()
{
    for (;;) {
        std::list<Task> all;
        {
            MutexLock lock(mutex_);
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
    MutexLock lock(mutex_);
    stopped_ = false;
}

}  // namespace zorvinka::tether

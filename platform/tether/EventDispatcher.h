// The seam through which the framework reaches the application's GUI thread.
// The application implements Post with its toolkit; ThreadEventLoop is a
// plain thread that plays the GUI thread for tests and the headless peer.
// Waiting for a handler, exceptions and cancellation are the framework's
// business (EventHandOver), not the dispatcher's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class EventDispatcher {
public:
    virtual ~EventDispatcher();
    // Runs call on the GUI thread soon. May be called from any thread.
    virtual void Post(std::function<void()> call) = 0;
    // True on the GUI thread itself; the framework then calls handlers
    // directly instead of posting and waiting for itself.
    virtual bool IsDispatchThread() const { return false; }
};

class ThreadEventLoop : public EventDispatcher {
public:
    ThreadEventLoop();
    ~ThreadEventLoop() override;  // runs what is already posted, then stops
    ThreadEventLoop(const ThreadEventLoop&) = delete;
    ThreadEventLoop& operator=(const ThreadEventLoop&) = delete;

    void Post(std::function<void()> call) override EXCLUDES(mutex_);
    bool IsDispatchThread() const override;

    // Runs call on the loop thread and waits for it; an exception it raises
    // is rethrown here. From the loop thread itself it runs call directly.
    void Invoke(const std::function<void()>& call) EXCLUDES(mutex_);

    // A nested loop, as a modal dialog runs one: called on the loop thread,
    // it runs posted calls until done() holds or the limit passes.
    bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) EXCLUDES(mutex_);

private:
    void Run() EXCLUDES(mutex_);
    // The first posted call, taken off the queue; it runs without the lock.
    std::optional<std::function<void()>> TakeCall() REQUIRES(mutex_);

    // Never held while a call runs, so a call may post again.
    Mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace zorvinka::tether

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
#include <mutex>
#include <thread>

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

    void Post(std::function<void()> call) override;
    bool IsDispatchThread() const override;

    // Runs call on the loop thread and waits for it; an exception it raises
    // is rethrown here. From the loop thread itself it runs call directly.
    void Invoke(const std::function<void()>& call);

    // A nested loop, as a modal dialog runs one: called on the loop thread,
    // it runs posted calls until done() holds or the limit passes.
    bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    void Run();
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zorvinka::tether

// A thread that plays the GUI thread: runs posted calls one at a time.
#include "tether/EventDispatcher.h"

#include <exception>

namespace zorvinka::tether {

EventDispatcher::~EventDispatcher() = default;

ThreadEventLoop::ThreadEventLoop() : thread_([this] { Run(); }) {}

ThreadEventLoop::~ThreadEventLoop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ThreadEventLoop::Post(std::function<void()> call)
{
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    cv_.notify_all();
}

bool ThreadEventLoop::IsDispatchThread() const { return std::this_thread::get_id() == thread_.get_id(); }

bool ThreadEventLoop::RunOne(std::unique_lock<std::mutex>& lock)
{
    if (calls_.empty()) return false;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call();
    lock.lock();
    return true;
}

void ThreadEventLoop::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
        if (!RunOne(lock) && stopping_) return;
    }
}

void ThreadEventLoop::Invoke(const std::function<void()>& call)
{
    if (IsDispatchThread()) {
        call();
        return;
    }
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
    Post([&] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(m);
    done.wait(lock, [&] { return finished; });
    if (error) std::rethrow_exception(error);
}

bool ThreadEventLoop::ProcessUntil(const std::function<bool()>& isDone, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        if (isDone()) return true;
        lock.lock();
        if (!RunOne(lock)) {
            // Short waits: isDone may change without anything being posted.
            if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(5))) == std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                return isDone();
            }
        }
    }
}

}  // namespace zorvinka::tether

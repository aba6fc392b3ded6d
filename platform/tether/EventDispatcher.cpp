// A thread that plays the GUI thread: runs posted calls one at a time.
#include "tether/EventDispatcher.h"

#include <exception>

namespace zorvinka::tether {

EventDispatcher::~EventDispatcher() = default;

ThreadEventLoop::ThreadEventLoop() : thread_([this] { Run(); }) {}

ThreadEventLoop::~ThreadEventLoop()
{
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ThreadEventLoop::Post(std::function<void()> call)
{
    {
        MutexLock lock(mutex_);
        calls_.push_back(std::move(call));
    }
    cv_.notify_all();
}

bool ThreadEventLoop::IsDispatchThread() const { return std::this_thread::get_id() == thread_.get_id(); }

std::optional<std::function<void()>> ThreadEventLoop::TakeCall()
{
    if (calls_.empty()) return std::nullopt;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    return call;
}

void ThreadEventLoop::Run()
{
    MutexLock lock(mutex_);
    for (;;) {
        while (!stopping_ && calls_.empty()) lock.Wait(cv_);
        auto call = TakeCall();
        if (!call) return;  // stopping, and nothing is left to run
        lock.Unlock();
        (*call)();
        lock.Lock();
    }
}

void ThreadEventLoop::Invoke(const std::function<void()>& call)
{
    if (IsDispatchThread()) {
        call();
        return;
    }
    struct Completion {
        Mutex mutex;
        std::condition_variable done;
        bool finished GUARDED_BY(mutex) = false;
    } completion;
    std::exception_ptr error;  // written before finished, read after it
    Post([&] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        MutexLock lock(completion.mutex);
        completion.finished = true;
        completion.done.notify_all();
    });
    MutexLock lock(completion.mutex);
    while (!completion.finished) lock.Wait(completion.done);
    if (error) std::rethrow_exception(error);
}

bool ThreadEventLoop::ProcessUntil(const std::function<bool()>& isDone, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mutex_);
    for (;;) {
        lock.Unlock();
        if (isDone()) return true;
        lock.Lock();
        if (auto call = TakeCall()) {
            lock.Unlock();
            (*call)();
            lock.Lock();
            continue;
        }
        // Short waits: isDone may change without anything being posted.
        if (lock.WaitUntil(cv_, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.Unlock();
            return isDone();
        }
    }
}

}  // namespace zorvinka::tether

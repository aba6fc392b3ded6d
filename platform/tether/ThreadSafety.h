// Clang's thread-safety analysis (-Wthread-safety): which lock guards which
// field, checked at compile time. Other compilers see plain code. The
// standard library's mutex carries no annotations, so the parts of the
// manager lock this one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZT_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ZT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace zorvinka::tether {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    std::mutex& Native() { return mutex_; }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : lock_(m.Native()) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // The mutex is given up only inside the wait; as far as the analysis
    // sees, it stays held, so callers loop on their condition themselves.
    std::cv_status WaitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point until)
    {
        return cv.wait_until(lock_, until);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace zorvinka::tether

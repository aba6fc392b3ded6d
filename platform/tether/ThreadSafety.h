// Clang's thread-safety analysis (-Wthread-safety): which lock guards which
// field, checked at compile time. Other compilers see plain code. The
// standard library's mutex carries no annotations, so every lock of the
// framework is this one.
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
#define TRY_ACQUIRE(...) ZT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace zorvinka::tether {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    // Only for MutexLock's waits: a lock taken on the raw mutex would be one
    // the analysis cannot see.
    friend class MutexLock;
    std::mutex& Native() { return mutex_; }

    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : lock_(m.Native()) {}
    // Takes over a lock won with try_lock().
    MutexLock(Mutex& m, std::adopt_lock_t) REQUIRES(m) : lock_(m.Native(), std::adopt_lock) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // For work that must run without the lock in the middle of its scope.
    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

    // The mutex is given up only inside the wait; as far as the analysis
    // sees, it stays held, so callers loop on their condition themselves.
    std::cv_status WaitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point until)
    {
        return cv.wait_until(lock_, until);
    }
    void Wait(std::condition_variable& cv) { cv.wait(lock_); }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace zorvinka::tether

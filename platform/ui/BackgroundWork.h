// A seam for work that takes long. The work runs off the GUI thread while
// the window keeps living. Which work it is, how it is worded and whether the
// user may cancel it are the runner's business: the layer that installs
// runners gives each kind of work a runner of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace zorvinka::ui {

// Raised by work that stopped because the user cancelled it.
class WorkCancelled : public std::runtime_error {
public:
    WorkCancelled() : std::runtime_error("cancelled by the user") {}
};

// Figures written by the working thread and read by the window, and the
// user's cancel going the other way.
class WorkProgress {
public:
    struct Figures {
        std::uint64_t filesDone = 0, filesTotal = 0, bytesDone = 0, bytesTotal = 0;
    };

    void SetTotals(std::uint64_t files, std::uint64_t bytes)
    {
        filesTotal_.store(files, std::memory_order_relaxed);
        bytesTotal_.store(bytes, std::memory_order_relaxed);
    }
    void SetDone(std::uint64_t files, std::uint64_t bytes)
    {
        filesDone_.store(files, std::memory_order_relaxed);
        bytesDone_.store(bytes, std::memory_order_relaxed);
    }
    Figures Read() const
    {
        return {filesDone_.load(std::memory_order_relaxed), filesTotal_.load(std::memory_order_relaxed),
                bytesDone_.load(std::memory_order_relaxed), bytesTotal_.load(std::memory_order_relaxed)};
    }

    // From the thread that cancels. The handler (if set) interrupts a wait
    // that polling cannot reach, e.g. a send blocked on a stalled partner.
    void Cancel()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_.exchange(true)) return;
            handler = cancelHandler_;
        }
        if (handler) handler();
    }
    bool CancelRequested() const { return cancelled_.load(); }
    void ThrowIfCancelled() const
    {
        if (CancelRequested()) throw WorkCancelled();
    }
    // Runs at once when a cancel has already come. Cleared before what it
    // refers to goes away.
    void SetCancelHandler(std::function<void()> handler)
    {
        bool now;
        {
            std::lock_guard lock(mutex_);
            cancelHandler_ = handler;
            now = cancelled_.load() && handler;
        }
        if (now) handler();
    }

private:
    std::atomic<std::uint64_t> filesDone_{0}, filesTotal_{0}, bytesDone_{0}, bytesTotal_{0};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> cancelHandler_;
};

class BackgroundWorkSeam {
public:
    virtual ~BackgroundWorkSeam() = default;
    // Returns once work has ended and passes on what it raised. Meanwhile the
    // GUI thread serves its events; a modal window may show the figures after
    // a short while and offer to cancel.
    virtual void Run(const std::function<void(WorkProgress&)>& work) = 0;
};

}  // namespace zorvinka::ui

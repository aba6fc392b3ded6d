// A seam for work that takes long: packing, sending, connecting, storing.
// The work runs off the GUI thread while the window keeps living; the
// app installs a runner with a progress window, callers without a GUI run
// the work where they stand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace zorvinka::ui {

// What the work is doing; the runner words it for the user.
enum class WorkKind {
    Packing,      // files and bytes; can be cancelled
    Sending,      // bytes; can be cancelled until the last byte is out
    SendingText,  // a short message to the partner
    Connecting,
    Unpairing,
    Storing  // a received file goes to disk
};

inline bool CanBeCancelled(WorkKind kind) { return kind == WorkKind::Packing || kind == WorkKind::Sending; }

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
    // GUI thread serves its events; a modal window shows the figures after a
    // short while and offers to cancel where the kind allows it.
    virtual void Run(WorkKind kind, const std::function<void(WorkProgress&)>& work) = 0;
};

// For callers without a GUI: the work runs on the caller's thread and can
// never be cancelled.
class InlineWork : public BackgroundWorkSeam {
public:
    void Run(WorkKind, const std::function<void(WorkProgress&)>& work) override
    {
        WorkProgress progress;
        work(progress);
    }
};

// The seam's runner, or the inline one when none is set.
inline void RunWork(BackgroundWorkSeam* runner, WorkKind kind, const std::function<void(WorkProgress&)>& work)
{
    if (runner) {
        runner->Run(kind, work);
    } else {
        InlineWork inlineWork;
        inlineWork.Run(kind, work);
    }
}

}  // namespace zorvinka::ui

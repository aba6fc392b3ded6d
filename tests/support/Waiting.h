// Waiting on conditions instead of sleeping: values recorded by handlers on
// any thread, a gate a handler can wait at, polling with a limit, and the
// framework's diagnostic lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Diagnostics.h"

namespace zorvinka::testsupport {

using namespace std::chrono_literals;
// Bounds only a failure; generous, since sanitizer builds are slow.
inline constexpr auto kPatience = 20s;

// Condition + values filled in by handlers on any thread.
template <class T>
class Recorder {
public:
    void Add(T v)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(v));
        cv_.notify_all();
    }
    std::vector<T> Items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t Size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds limit = kPatience)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    }
    bool WaitForItem(const std::function<bool(const T&)>& match, std::chrono::milliseconds limit = kPatience)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return std::any_of(items_.begin(), items_.end(), match); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

// A gate a handler can wait at, opened by the test.
class Gate {
public:
    void Open()
    {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// std::latch on a mutex: the C++ library's own waits can miss a wake-up
// where the system has no futex (libstdc++ 12 of mingw-w64 on Windows).
class CountDown {
public:
    explicit CountDown(int count) : count_(count) {}
    void Arrive()
    {
        std::lock_guard lock(m_);
        if (count_ > 0 && --count_ == 0) cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return count_ == 0; });
    }
    void ArriveAndWait()
    {
        Arrive();
        Wait();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_;
};

// For conditions nobody signals: polls until cond holds or the limit passes.
inline bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = kPatience)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// The diagnostic lines written while it lives (the framework's reasons for
// what it drops), so a test can wait for a drop instead of for nothing.
class DiagnosticLines {
public:
    DiagnosticLines()
    {
        previous_ = common::SetDiagnosticSink([lines = lines_](const std::string& line) { lines->Add(line); });
    }
    ~DiagnosticLines() { common::SetDiagnosticSink(std::move(previous_)); }
    DiagnosticLines(const DiagnosticLines&) = delete;
    DiagnosticLines& operator=(const DiagnosticLines&) = delete;

    bool WaitFor(const std::string& part, std::chrono::milliseconds limit = kPatience)
    {
        return lines_->WaitForItem([&](const std::string& line) { return line.find(part) != std::string::npos; },
                                   limit);
    }
    std::vector<std::string> Lines() const { return lines_->Items(); }

private:
    std::shared_ptr<Recorder<std::string>> lines_ = std::make_shared<Recorder<std::string>>();
    common::DiagnosticSink previous_;
};

}  // namespace zorvinka::testsupport

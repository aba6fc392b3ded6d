// Bounds on online PIN guessing. Every pairing run lets the other side test
// one PIN, whichever side started it, so failed runs are counted per process
// in a sliding window, and a source address that just failed waits a while
// before it may try again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class PairingBudget {
public:
    using Clock = std::chrono::steady_clock;
    using TimeSource = std::function<Clock::time_point()>;

    explicit PairingBudget(TimeSource now = &Clock::now);

    // Shared by every manager of the process that was not given another.
    static const std::shared_ptr<PairingBudget>& ProcessWide();

    Clock::time_point Now() const { return now_(); }

    // limit failed runs inside the window already.
    [[nodiscard]] bool UsedUp(std::size_t limit, Clock::duration window) EXCLUDES(mutex_);
    // How long until TryStart may succeed again: zero when it may now; while
    // runs under way hold the last places, a second (they end within it).
    Clock::duration WaitBeforeNextRun(std::size_t limit, Clock::duration window) EXCLUDES(mutex_);
    // Reserves one guess for a run about to start. Runs under way count as
    // failures until they end, so many runs started at once cannot overshoot.
    [[nodiscard]] bool TryStart(std::size_t limit, Clock::duration window) EXCLUDES(mutex_);
    void Finish(bool failed) EXCLUDES(mutex_);

    std::size_t FailuresWithin(Clock::duration window) EXCLUDES(mutex_);
    void Reset() EXCLUDES(mutex_);

private:
    std::size_t CountWithin(Clock::duration window, Clock::time_point now) const REQUIRES(mutex_);

    TimeSource now_;
    // A leaf, as is the retry delays' lock: the time is read before either
    // is taken.
    Mutex mutex_;
    std::deque<Clock::time_point> failures_ GUARDED_BY(mutex_);  // oldest first, bounded
    std::size_t running_ GUARDED_BY(mutex_) = 0;
};

// Per manager: when each source address last failed a pairing run. Small and
// bounded; when full, the oldest entry makes room.
class SourceRetryDelays {
public:
    explicit SourceRetryDelays(std::size_t capacity = 64) : capacity_(capacity) {}

    // How much longer source must wait; zero when it may try now.
    PairingBudget::Clock::duration Remaining(std::uint32_t source, PairingBudget::Clock::duration delay,
                                             PairingBudget::Clock::time_point now) EXCLUDES(mutex_);
    void Failed(std::uint32_t source, PairingBudget::Clock::time_point now) EXCLUDES(mutex_);

private:
    struct Entry {
        std::uint32_t source;
        PairingBudget::Clock::time_point at;
    };
    std::size_t capacity_;
    Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

// One reserved run (the caller's TryStart succeeded). It becomes a guess at
// the PIN only once message 2 has crossed: from then on the initiator can
// tell whether the PIN it used was right, and the responder whether its own
// was. A run that ends before that guessed nothing and costs nothing; one
// that guessed and did not pair is a failure of the budget and, for an
// answered run, of its source address.
class PairingRun {
public:
    PairingRun(PairingBudget& budget, SourceRetryDelays* delays, std::uint32_t source)
        : budget_(budget), delays_(delays), source_(source)
    {}
    ~PairingRun() { End(); }
    PairingRun(const PairingRun&) = delete;
    PairingRun& operator=(const PairingRun&) = delete;

    void Guessed() { guessed_ = true; }
    bool HasGuessed() const { return guessed_; }
    void Paired();
    // Before the connection closes, so the other side's next attempt
    // already meets the delay.
    void End();

private:
    PairingBudget& budget_;
    SourceRetryDelays* delays_;
    std::uint32_t source_;
    bool guessed_ = false;
    bool ended_ = false;
};

}  // namespace zorvinka::tether

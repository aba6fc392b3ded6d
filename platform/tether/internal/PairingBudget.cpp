// The process's pairing failure budget and the per-source retry delays.
#include "tether/internal/PairingBudget.h"

#include <algorithm>

namespace zorvinka::tether {
namespace {
// Only the newest failures matter for any limit up to this; larger limits
// are treated as this one.
constexpr std::size_t kKeptFailures = 1024;
}  // namespace

PairingBudget::PairingBudget(TimeSource now) : now_(std::move(now)) {}

const std::shared_ptr<PairingBudget>& PairingBudget::ProcessWide()
{
    static const auto budget = std::make_shared<PairingBudget>();
    return budget;
}

std::size_t PairingBudget::CountWithin(Clock::duration window, Clock::time_point now) const
{
    // Walks back from the newest and stops at the first that is too old, which needs failures_ in
    // time order. A failure exactly one window old no longer counts.
    std::size_t n = 0;
    for (auto it = failures_.rbegin(); it != failures_.rend() && now - *it < window; ++it) ++n;
    return n;
}

bool PairingBudget::UsedUp(std::size_t limit, Clock::duration window)
{
    auto now = Now();
    MutexLock lock(mutex_);
    // Runs under way are left out here, unlike in TryStart.
    return CountWithin(window, now) >= std::min(limit, kKeptFailures);
}

PairingBudget::Clock::duration PairingBudget::WaitBeforeNextRun(std::size_t limit, Clock::duration window)
{
    auto now = Now();
    MutexLock lock(mutex_);
    limit = std::min(limit, kKeptFailures);
    const auto failures = CountWithin(window, now);
    if (failures + running_ < limit) return Clock::duration::zero();
    if (failures < limit) return std::chrono::seconds(1);
    // The failure that must leave the window before one place is free.
    const auto& freeing = failures_[failures_.size() - limit];
    // With a limit of 3, a window of 60 s and failures at 0, 10, 20 and 30 s, at 35 s the index is
    // 4 - 3 = 1, the failure at 10 s, and the wait is 10 + 60 - 35 = 35 s.
    return std::max(Clock::duration::zero(), freeing + window - now);
}

bool PairingBudget::TryStart(std::size_t limit, Clock::duration window)
{
    auto now = Now();
    MutexLock lock(mutex_);
    // Checked and reserved under one lock, so two callers cannot both take the last place. Each
    // success needs one Finish.
    if (CountWithin(window, now) + running_ >= std::min(limit, kKeptFailures)) return false;
    ++running_;
    return true;
}

void PairingBudget::Finish(bool failed)
{
    auto now = Now();
    MutexLock lock(mutex_);
    if (running_ > 0) --running_;
    if (!failed) return;
    failures_.push_back(now);
    if (failures_.size() > kKeptFailures) failures_.pop_front();
}

std::size_t PairingBudget::FailuresWithin(Clock::duration window)
{
    auto now = Now();
    MutexLock lock(mutex_);
    return CountWithin(window, now);
}

void PairingBudget::Reset()
{
    MutexLock lock(mutex_);
    // Runs under way keep their places in running_; each gives its own back through Finish.
    failures_.clear();
}

PairingBudget::Clock::duration SourceRetryDelays::Remaining(std::uint32_t source, PairingBudget::Clock::duration delay,
                                                            PairingBudget::Clock::time_point now)
{
    MutexLock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.source == source; });
    if (it == entries_.end() || now - it->at >= delay) return PairingBudget::Clock::duration::zero();
    return it->at + delay - now;
}

void SourceRetryDelays::Failed(std::uint32_t source, PairingBudget::Clock::time_point now)
{
    MutexLock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.source == source; });
    if (it != entries_.end()) {
        it->at = now;
        return;
    }
    // With no capacity there would be no oldest entry to overwrite below.
    if (capacity_ == 0) return;
    if (entries_.size() >= capacity_) {
        // Entries are refreshed in place, so the oldest can sit anywhere and has to be searched
        // for.
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.at < b.at; });
        *oldest = {source, now};
        return;
    }
    entries_.push_back({source, now});
}

void PairingRun::Paired()
{
    if (ended_) return;
    ended_ = true;
    // A run that paired leaves no failure although it guessed, and ended_ makes the destructor's
    // End do nothing.
    budget_.Finish(false);
}

void PairingRun::End()
{
    if (ended_) return;
    // Set first, so an early End and the destructor's cannot count one run twice. Without a guess,
    // Finish only gives the place back.
    ended_ = true;
    budget_.Finish(guessed_);
    if (guessed_ && delays_) delays_->Failed(source_, budget_.Now());
}

}  // namespace zorvinka::tether

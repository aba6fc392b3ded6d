// Runs a callable when the scope it was made in ends, by return or by an
// exception: the undo or the signal that must come on every way out.
#pragma once

#include <utility>

namespace zorvinka::common {

template <typename Callable>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Callable callable) : callable_(std::move(callable)) {}
    // A destructor that throws while an exception unwinds ends the program:
    // a callable that may throw catches inside itself.
    ~ScopeExit() { callable_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Callable callable_;
};

}  // namespace zorvinka::common

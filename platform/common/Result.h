// An expected failure inside the platform layers: a value, or the reason
// there is none, in words a diagnostic line can carry. What the facade's
// callers must see as the framework's own errors stays an exception.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zorvinka::common {

struct Failure {
    std::string reason;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : reason_(std::move(failure.reason)) {}

    // A value that is empty or null is still a value.
    explicit operator bool() const { return value_.has_value(); }

    // The value; std::bad_optional_access on a failure.
    T& operator*() { return value_.value(); }
    const T& operator*() const { return value_.value(); }
    T* operator->() { return &value_.value(); }
    const T* operator->() const { return &value_.value(); }

    // Why there is no value; empty for a value.
    const std::string& Reason() const { return reason_; }

private:
    std::optional<T> value_;
    std::string reason_;
};

}  // namespace zorvinka::common

// Records, lists and errors that the tethering framework hands to its users.
// The lists are written by the framework's threads and read by the GUI thread,
// so every read returns a copy taken under the list's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tether/ThreadSafety.h"

class TObject {
public:
    virtual ~TObject();
};

enum class TRemoteResourceType {
    Data = 0,
    Stream = 1
};

struct TTetheringManagerInfo {
    std::string ManagerIdentifier;
    std::string ManagerName;
    std::string ManagerText;
    std::string ConnectionString;  // "a.b.c.d:port" of the manager's listener
};

struct TTetheringProfileInfo {
    std::string ManagerIdentifier;
    std::string ProfileIdentifier;
    std::string ProfileText;
    std::string ProfileGroup;
    std::string ProfileDescription;
    int ProfileVersion = 0;
};

// Raised by the lists for an index beyond the end.
class EListError : public std::out_of_range {
public:
    explicit EListError(int index);
};

// The framework's own errors ("Manager %s is disabled", ...).
class ETetheringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An ordered list that one thread may change while another reads it; copies
// are snapshots, which is what event arguments need.
template <class T>
class TTetheringInfoList {
public:
    TTetheringInfoList() = default;
    explicit TTetheringInfoList(std::vector<T> items) : items_(std::move(items)) {}
    TTetheringInfoList(const TTetheringInfoList& other) : items_(other.Snapshot()) {}
    TTetheringInfoList& operator=(const TTetheringInfoList& other) EXCLUDES(mutex_)
    {
        if (this != &other) {
            auto copy = other.Snapshot();
            zorvinka::tether::MutexLock lock(mutex_);
            items_ = std::move(copy);
        }
        return *this;
    }

    int Count() const EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        return static_cast<int>(items_.size());
    }

    T operator[](int index) const EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) throw EListError(index);
        return items_[static_cast<std::size_t>(index)];
    }

    std::vector<T> Snapshot() const EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        return items_;
    }

    // Changes below are made by the framework.
    void Add(T item) EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        items_.push_back(std::move(item));
    }

    void Clear() EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        items_.clear();
    }

    // Removes every entry for which pred holds; returns how many went.
    int RemoveIf(const std::function<bool(const T&)>& pred) EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        auto before = items_.size();
        std::erase_if(items_, pred);
        return static_cast<int>(before - items_.size());
    }

    // Applies f to the items under the lock, for read-modify-write steps that
    // must not interleave with other changes.
    template <class F>
    auto Modify(F&& f) EXCLUDES(mutex_)
    {
        zorvinka::tether::MutexLock lock(mutex_);
        return f(items_);
    }

private:
    // A leaf: f of Modify must not reach another list.
    mutable zorvinka::tether::Mutex mutex_;
    std::vector<T> items_ GUARDED_BY(mutex_);
};

using TTetheringManagerInfoList = TTetheringInfoList<TTetheringManagerInfo>;
using TTetheringProfileInfoList = TTetheringInfoList<TTetheringProfileInfo>;

// The manager's own application profiles. Each call works on a copy taken
// under the lock, so no profile is called with it held.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tether/ThreadSafety.h"
#include "tether/internal/WireFormat.h"

namespace zorvinka::tether {

class ProfileCore;

class ProfileRegistry {
public:
    // False when it was registered already.
    bool Add(const std::shared_ptr<ProfileCore>& profile) EXCLUDES(mutex_);
    void Remove(const std::shared_ptr<ProfileCore>& profile) EXCLUDES(mutex_);
    std::vector<std::shared_ptr<ProfileCore>> Snapshot() const EXCLUDES(mutex_);
    std::shared_ptr<ProfileCore> Find(const std::string& identifier) const;
    std::vector<ProfileRecord> Records() const;

    void StopAll() const;
    void ResumeAll() const;
    void DropConnectionsTo(const std::string& managerId) const;
    // Release: every profile lets go of the manager.
    void DetachAll() EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    std::vector<std::shared_ptr<ProfileCore>> profiles_ GUARDED_BY(mutex_);
};

}  // namespace zorvinka::tether

#include "tether/internal/ProfileRegistry.h"

#include <algorithm>

#include "tether/internal/ProfileCore.h"

namespace zorvinka::tether {

bool ProfileRegistry::Add(const std::shared_ptr<ProfileCore>& profile)
{
    MutexLock lock(mutex_);
    if (std::find(profiles_.begin(), profiles_.end(), profile) != profiles_.end()) return false;
    profiles_.push_back(profile);
    return true;
}

void ProfileRegistry::Remove(const std::shared_ptr<ProfileCore>& profile)
{
    MutexLock lock(mutex_);
    std::erase(profiles_, profile);
}

std::vector<std::shared_ptr<ProfileCore>> ProfileRegistry::Snapshot() const
{
    MutexLock lock(mutex_);
    return profiles_;
}

std::shared_ptr<ProfileCore> ProfileRegistry::Find(const std::string& identifier) const
{
    std::shared_ptr<ProfileCore> found;
    for (auto& p : Snapshot())
        if (p->Identifier() == identifier) found = p;
    return found;
}

std::vector<ProfileRecord> ProfileRegistry::Records() const
{
    std::vector<ProfileRecord> out;
    for (auto& p : Snapshot()) out.push_back(p->Record());
    return out;
}

void ProfileRegistry::StopAll() const
{
    for (auto& p : Snapshot()) p->StopCommunication();
}

void ProfileRegistry::ResumeAll() const
{
    for (auto& p : Snapshot()) p->ResumeCommunication();
}

void ProfileRegistry::DropConnectionsTo(const std::string& managerId) const
{
    for (auto& p : Snapshot()) p->DropConnectionsTo(managerId);
}

void ProfileRegistry::DetachAll()
{
    std::vector<std::shared_ptr<ProfileCore>> profiles;
    {
        MutexLock lock(mutex_);
        profiles.swap(profiles_);
    }
    for (auto& p : profiles) p->Detach();
}

}  // namespace zorvinka::tether

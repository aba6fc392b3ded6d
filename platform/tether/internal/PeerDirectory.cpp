/*
 * Keeps one entry for each known manager under mutex_: how to reach it, its key, the stage of our
 * own pairing run and the number of its runs being answered. An own run starts with BeginOwnRun,
 * passes through AwaitTurn and ends with EndOwnRun; a run the other side asks for starts with
 * BeginAnswering and ends with PairedByAnswer or EndAnswering, which wake a waiting own run
 * through turn_. The methods here change the lists of paired managers and remote profiles outside
 * mutex_, so an entry and its list can differ for a moment.
 */
#include "tether/internal/PeerDirectory.h"

#include <algorithm>

namespace zorvinka::tether {

PeerDirectory::PeerDirectory(std::string ownId, LinkLog log) : ownId_(std::move(ownId)), log_(std::move(log)) {}

// May erase the entry, so the caller must not use the iterator or a reference to the entry
// afterwards. An entry with runs being answered stays even without key and address, or
// EndAnswering would lose its count.
void PeerDirectory::Tidy(Entries::iterator it)
{
    const Entry& e = it->second;
    if (!e.reach && !e.key && !e.ownRun && e.answering == 0) entries_.erase(it);
}

// Null for an unknown manager; unlike entries_[], a lookup here adds no entry. The pointer leads
// into the map and is good only while mutex_ stays held.
const PeerDirectory::Entry* PeerDirectory::Find(const std::string& managerId) const
{
    auto it = entries_.find(managerId);
    return it == entries_.end() ? nullptr : &it->second;
}

bool PeerDirectory::Answering(const std::string& managerId) const
{
    const Entry* e = Find(managerId);
    return e && e->answering > 0;
}

bool PeerDirectory::IsPaired(const std::string& managerId) const
{
    const Entry* e = Find(managerId);
    return e && e->key;
}

void PeerDirectory::Open()
{
    MutexLock lock(mutex_);
    open_ = true;
}

// Copies the keys out; the entries keep theirs until ClearPairings. open_ changes under the lock
// and before the wake-up, so a waiting run that wakes sees the directory closed.
std::vector<std::pair<std::string, crypto::SecretBytes>> PeerDirectory::Close()
{
    std::vector<std::pair<std::string, crypto::SecretBytes>> keys;
    {
        MutexLock lock(mutex_);
        open_ = false;
        for (const auto& [id, e] : entries_)
            if (e.key) keys.emplace_back(id, *e.key);
    }
    turn_.notify_all();
    return keys;
}

void PeerDirectory::ClearPairings()
{
    {
        MutexLock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // Step on before Tidy, which may erase this entry; erasing from a map leaves the
            // iterators to other entries valid.
            auto here = it++;
            here->second.key.reset();
            here->second.ownRun.reset();
            here->second.answering = 0;
            Tidy(here);
        }
    }
    paired_.Clear();
}

void PeerDirectory::RecordFound(const std::vector<TTetheringManagerInfo>& found, std::size_t limit)
{
    MutexLock lock(mutex_);
    // Searches add what they found; a host that answers with many made-up
    // managers must not make the list grow for ever. Paired managers and
    // pairings under way are never forgotten.
    const auto reachable = static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry.second.reach; }));
    // A manager found again counts twice in this sum: with limit 10, 8 reachable and 4 found make
    // 12, so forgetting starts even if all 4 were known. An entry that is only being answered
    // loses its address here but stays for its count.
    if (reachable + found.size() > limit) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto here = it++;
            if (!here->second.key && !here->second.ownRun) {
                here->second.reach.reset();
                Tidy(here);
            }
        }
    }
    // Only the address is replaced; a key or a run in the entry stays. If found names a manager
    // twice, the later one wins.
    for (const auto& m : found) entries_[m.ManagerIdentifier].reach = m;
}

bool PeerDirectory::Knows(const std::string& managerId) const
{
    MutexLock lock(mutex_);
    const Entry* e = Find(managerId);
    return e && e->reach;
}

bool PeerDirectory::KnowsProfile(const TTetheringProfileInfo& p) const
{
    auto v = remoteProfiles_.Snapshot();
    return std::any_of(v.begin(), v.end(), [&](const TTetheringProfileInfo& q) {
        return q.ManagerIdentifier == p.ManagerIdentifier && q.ProfileIdentifier == p.ProfileIdentifier;
    });
}

// The whole report is one Modify. A profile is the same only when both identifiers match, and one
// reported twice in a batch ends up in the list once, with its last data.
void PeerDirectory::RecordProfiles(const std::vector<TTetheringProfileInfo>& reported)
{
    remoteProfiles_.Modify([&](std::vector<TTetheringProfileInfo>& v) {
        for (const auto& p : reported) {
            std::erase_if(v, [&](const auto& q) {
                return q.ManagerIdentifier == p.ManagerIdentifier && q.ProfileIdentifier == p.ProfileIdentifier;
            });
            v.push_back(p);
        }
    });
}

common::Result<PeerDirectory::Reach> PeerDirectory::ReachFor(const std::string& managerId) const
{
    MutexLock lock(mutex_);
    if (!open_) return common::Failure{"the manager is stopped"};
    const Entry* e = Find(managerId);
    // A key without an address, as StoreKey alone leaves it, gets the same answer as no key.
    if (!e || !e->key || !e->reach) return common::Failure{"it is not paired"};
    return Reach{*e->key, ParseEndpoint(e->reach->ConnectionString)};
}

crypto::SecretBytes PeerDirectory::KeyOf(const std::string& managerId) const
{
    MutexLock lock(mutex_);
    const Entry* e = Find(managerId);
    return e && e->key ? *e->key : crypto::SecretBytes();
}

void PeerDirectory::StoreKey(const std::string& managerId, crypto::SecretBytes key)
{
    MutexLock lock(mutex_);
    entries_[managerId].key = std::move(key);
}

void PeerDirectory::RecordPaired(const TTetheringManagerInfo& info, crypto::SecretBytes key)
{
    {
        MutexLock lock(mutex_);
        Entry& e = entries_[info.ManagerIdentifier];
        e.key = std::move(key);
        e.reach = info;
    }
    paired_.Modify([&](std::vector<TTetheringManagerInfo>& v) {
        std::erase_if(v, [&](const auto& m) { return m.ManagerIdentifier == info.ManagerIdentifier; });
        v.push_back(info);
    });
}

// The address is kept, so the manager is still known and can be paired again without a new search;
// AcceptShutdown forgets both.
void PeerDirectory::Unpair(const std::string& managerId)
{
    {
        MutexLock lock(mutex_);
        if (auto it = entries_.find(managerId); it != entries_.end()) {
            it->second.key.reset();
            Tidy(it);
        }
    }
    paired_.RemoveIf([&](const auto& m) { return m.ManagerIdentifier == managerId; });
}

bool PeerDirectory::AcceptShutdown(const ShutdownNotice& notice)
{
    const crypto::SecretBytes key = KeyOf(notice.managerId);
    // Only a paired manager can prove a notice is its own; anything else
    // (a stranger's, forged, replayed after the pairing ended) is dropped
    // here, before it costs a thread or a place in a queue.
    if (key.Empty()) {
        log_.Throttled("shutdown.unpaired", TLogLevel::Warning,
                       "ignored a shutdown notice of " + notice.managerId + ", a manager we are not paired with");
        return false;
    }
    // Checked on a copy of the key with mutex_ free, so other threads are not held up by the
    // verification.
    if (!VerifyShutdownTag(notice, ownId_, key.View())) {
        log_.Throttled("shutdown.forged", TLogLevel::Warning,
                       "ignored a shutdown notice for " + notice.managerId + " that failed verification");
        return false;
    }
    {
        // mutex_ was free during the check, so a new pairing may have stored another key. The
        // comparison below keeps a notice proven with the old key from ending the new pairing.
        MutexLock lock(mutex_);
        auto it = entries_.find(notice.managerId);
        // Another copy of the same notice may have got here first.
        if (it == entries_.end() || !it->second.key || !it->second.key->SameAs(key)) return false;
        it->second.key.reset();
        it->second.reach.reset();
        Tidy(it);
    }
    // Removed before the event, so its handler already sees the lists without them.
    paired_.RemoveIf([&](const TTetheringManagerInfo& m) { return m.ManagerIdentifier == notice.managerId; });
    remoteProfiles_.RemoveIf([&](const TTetheringProfileInfo& p) { return p.ManagerIdentifier == notice.managerId; });
    return true;
}

bool PeerDirectory::Keyed(const std::string& managerId) const
{
    MutexLock lock(mutex_);
    return IsPaired(managerId);
}

bool PeerDirectory::PairedOrPairing(const std::string& managerId) const
{
    MutexLock lock(mutex_);
    const Entry* e = Find(managerId);
    return e && (e->key || e->ownRun);
}

// Testing and marking happen under one lock, so of two requests for the same manager only one gets
// true. The run begins as Waiting, a stage in which BeginAnswering still accepts the other side.
bool PeerDirectory::BeginOwnRun(const TTetheringManagerInfo& info)
{
    MutexLock lock(mutex_);
    Entry& e = entries_[info.ManagerIdentifier];
    if (e.key || e.ownRun) return false;
    e.ownRun = OwnRun::Waiting;
    e.reach = info;
    return true;
}

void PeerDirectory::EndOwnRun(const std::string& managerId)
{
    MutexLock lock(mutex_);
    if (auto it = entries_.find(managerId); it != entries_.end()) {
        it->second.ownRun.reset();
        Tidy(it);
    }
}

// Changes only a run that still exists, so a late call cannot bring back one that EndOwnRun or
// ClearPairings has removed.
void PeerDirectory::OwnRunWaits(const std::string& managerId)
{
    MutexLock lock(mutex_);
    if (auto it = entries_.find(managerId); it != entries_.end() && it->second.ownRun)
        it->second.ownRun = OwnRun::Waiting;
}

Turn PeerDirectory::AwaitTurn(const std::string& managerId, OwnRun next, Clock::time_point until)
{
    MutexLock lock(mutex_);
    // The conditions are tested again after each wake-up, because turn_ is shared by the runs with
    // all managers and may also wake without cause.
    while (open_ && Answering(managerId) && lock.WaitUntil(turn_, until) == std::cv_status::no_timeout) {}
    if (!open_) return Turn::Stopped;
    // Looked up only now: while waiting, the entry may have been erased. The key is tested before
    // the count, so a run that paired us wins over a timeout, and a count that fell to zero just
    // at the deadline still gives us the turn.
    Entry& e = entries_[managerId];
    if (e.key) return Turn::PairedMeanwhile;
    if (e.answering > 0) return Turn::TimedOut;
    e.ownRun = next;
    return Turn::Ours;
}

bool PeerDirectory::AwaitPaired(const std::string& managerId, Clock::time_point until)
{
    MutexLock lock(mutex_);
    // Cut short once its own request, answered here, has paired us.
    while (open_ && !IsPaired(managerId) && lock.WaitUntil(turn_, until) == std::cv_status::no_timeout) {}
    // True after a timeout as well as after pairing; Keyed tells the two apart.
    return open_;
}

bool PeerDirectory::BeginAnswering(const std::string& asker)
{
    MutexLock lock(mutex_);
    Entry& e = entries_[asker];
    if (e.ownRun) {
        // Once it answered ours, ours is the run. While both only asked, the
        // smaller identifier keeps its own: the other side answers it.
        if (*e.ownRun == OwnRun::Exchanging) return false;
        // Both sides compare the same two identifiers, so exactly one gives way: "a" refuses the
        // request of "b" because "a" < "b", while "b" answers "a". If both refused or both
        // answered, there would be no run or two.
        if (*e.ownRun == OwnRun::Asked && ownId_ < asker) return false;
    }
    ++e.answering;
    return true;
}

void PeerDirectory::EndAnswering(const std::string& asker)
{
    {
        MutexLock lock(mutex_);
        // ClearPairings may have reset the count or dropped the entry while the run was being
        // answered; the test keeps the count from going below zero.
        if (auto it = entries_.find(asker); it != entries_.end() && it->second.answering > 0) {
            --it->second.answering;
            Tidy(it);
        }
    }
    turn_.notify_all();
}

// Ends the answered run as EndAnswering does, so calling both for one run would count it down
// twice. The list of paired managers is not touched here; RecordPaired does that.
void PeerDirectory::PairedByAnswer(const TTetheringManagerInfo& asker, crypto::SecretBytes key)
{
    {
        // One step: an own run waiting for this one must see the key when it sees the end.
        MutexLock lock(mutex_);
        Entry& e = entries_[asker.ManagerIdentifier];
        e.key = std::move(key);
        e.reach = asker;
        if (e.answering > 0) --e.answering;
    }
    turn_.notify_all();
}

}  // namespace zorvinka::tether

/*
 * Keeps weak references to the open channels, pings and drains them from one background thread,
 * and ends both on a stop. Signal() raises the stop flag and wakes waiters, then CloseAll() closes
 * the channels and joins the thread. Reopen() has to run before the next StartKeepAlive(), or the
 * new loop would return at once.
 */
#include "tether/internal/LinkSupervisor.h"

#include <algorithm>
#include <system_error>

namespace zorvinka::tether {

LinkSupervisor::LinkSupervisor(TetheringSettings::Ms keepAliveInterval, LinkLog log)
    : keepAliveInterval_(keepAliveInterval), log_(std::move(log))
{}

LinkSupervisor::~LinkSupervisor()
{
    if (keepAlive_.joinable()) {
        Signal();
        keepAlive_.join();
    }
}

void LinkSupervisor::Reopen()
{
    {
        MutexLock lock(mutex_);
        stopping_ = false;
    }
    wake_.Clear();
}

bool LinkSupervisor::StartKeepAlive()
{
    try {
        keepAlive_ = std::thread([this] { KeepAliveLoop(); });
        return true;
    } catch (const std::system_error& e) {
        log_.Warning(std::string("cannot start the keep-alive thread: ") + e.what());
        return false;
    }
}

void LinkSupervisor::Signal()
{
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    wake_.Wake();
}

void LinkSupervisor::CloseAll()
{
    // Swapped out so that Close() runs without mutex_. The join below needs it free too, since the
    // loop takes it every round, and it ends only if Signal() came first.
    std::vector<std::weak_ptr<Channel>> channels;
    {
        MutexLock lock(mutex_);
        channels.swap(channels_);
    }
    for (auto& w : channels)
        if (auto c = w.lock()) c->Close();
    if (keepAlive_.joinable()) keepAlive_.join();
}

void LinkSupervisor::Track(const std::shared_ptr<Channel>& channel)
{
    {
        MutexLock lock(mutex_);
        // Tested under the lock CloseAll() swaps under: after Signal(), a late channel is closed
        // here instead of entering a list that may already have been emptied.
        if (!stopping_) {
            std::erase_if(channels_, [](const std::weak_ptr<Channel>& w) {
                auto c = w.lock();
                return !c || c->Closed();
            });
            channels_.push_back(channel);
            return;
        }
    }
    channel->Close();
}

bool LinkSupervisor::WaitStopped(Clock::time_point until)
{
    MutexLock lock(mutex_);
    while (!stopping_ && lock.WaitUntil(stopCv_, until) == std::cv_status::no_timeout) {}
    return stopping_;
}

void LinkSupervisor::KeepAliveLoop()
{
    // Half the interval, at most one second: 500 ms gives a 250 ms tick, 10 s gives 1 s.
    auto tick = std::min<std::chrono::milliseconds>(keepAliveInterval_ / 2, std::chrono::seconds(1));
    for (;;) {
        if (WaitStopped(Clock::now() + tick)) return;
        std::vector<std::shared_ptr<Channel>> live;
        {
            MutexLock lock(mutex_);
            for (auto& w : channels_)
                if (auto c = w.lock(); c && !c->Closed()) live.push_back(std::move(c));
        }
        for (auto& c : live) {
            auto ended = c->MaybePing(keepAliveInterval_);
            if (!ended) ended = c->DrainIdle();
            if (ended) log_.Warning("closed an idle connection to " + FormatAddress(c->PeerAddress()) + ": " + *ended);
        }
    }
}

}  // namespace zorvinka::tether

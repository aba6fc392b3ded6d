#include "BackgroundReconnect.h"

#include <exception>

namespace zorvinka {

BackgroundReconnect::BackgroundReconnect(std::function<bool()> work, std::function<void()> ended)
{
    thread_ = std::thread([this, work = std::move(work), ended = std::move(ended)] {
        bool connected = false;
        std::string why = "the partner did not accept the connection";
        try {
            connected = work();
        } catch (const std::exception& e) {
            why = e.what();
        }
        {
            std::lock_guard lock(mutex_);
            connected_ = connected;
            why_ = connected ? std::string() : why;
            done_ = true;
        }
        doneCv_.notify_all();
        if (ended) ended();
    });
}

BackgroundReconnect::~BackgroundReconnect() { thread_.join(); }

void BackgroundReconnect::Wait()
{
    std::unique_lock lock(mutex_);
    doneCv_.wait(lock, [this] { return done_; });
}

bool BackgroundReconnect::Done() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

bool BackgroundReconnect::Connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

std::string BackgroundReconnect::Why() const
{
    std::lock_guard lock(mutex_);
    return why_;
}

}  // namespace zorvinka

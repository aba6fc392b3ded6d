// Work on the link that no one waits for at once: the connection made again
// after a send that lost it, and a status text for the partner behind it.
// It runs on a thread of its own; the link manager's next call waits for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zorvinka {

class BackgroundReconnect {
public:
    // work: true when the link is up once it has ended; what it raises
    // counts as down, its text the reason. ended runs on the thread, last.
    BackgroundReconnect(std::function<bool()> work, std::function<void()> ended);
    ~BackgroundReconnect();
    BackgroundReconnect(const BackgroundReconnect&) = delete;
    BackgroundReconnect& operator=(const BackgroundReconnect&) = delete;

    void Wait();
    bool Done() const;
    bool Connected() const;
    std::string Why() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable doneCv_;
    bool done_ = false;
    bool connected_ = false;
    std::string why_;
    std::thread thread_;
};

}  // namespace zorvinka

// Hands one event at a time from a framework thread to the GUI thread and
// waits until the handler returned: a hand-over, not a queue. The handler
// runs inside try/catch; its exception comes back here and is dropped.
// Cancel() (the first step of tear-down) discards deliveries not yet started
// and lets every waiting framework thread go at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class EventDispatcher;

namespace tether {

enum class DeliveryResult { Ran, Raised, Discarded };

class EventHandOver {
public:
    explicit EventHandOver(std::shared_ptr<EventDispatcher> dispatcher);

    // call must own everything it touches: after Cancel() it may still be
    // running on the GUI thread while the framework has moved on.
    DeliveryResult Deliver(bool synchronize, std::function<void()> call);

    void Cancel();
    void Reopen();
    bool Cancelled() const;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool cancelled = false;
        unsigned generation = 0;
    };
    std::shared_ptr<EventDispatcher> dispatcher_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tether

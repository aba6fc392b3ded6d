// Hands one event at a time from a framework thread to the GUI thread and
// waits until the handler returned: a hand-over, not a queue. The handler
// runs inside try/catch; its exception comes back here and is dropped
// with a diagnostic line.
// Cancel() (the first step of tear-down) discards deliveries not yet started
// and lets every waiting framework thread go at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>

#include "tether/LinkLog.h"
#include "tether/ThreadSafety.h"

namespace zorvinka::tether {

class EventDispatcher;

enum class DeliveryResult {
    Ran,
    Raised,
    Discarded
};

class EventHandOver {
public:
    explicit EventHandOver(std::shared_ptr<EventDispatcher> dispatcher, LinkLog log = LinkLog{});

    // call must own everything it touches: after Cancel() it may still be
    // running on the GUI thread while the framework has moved on.
    DeliveryResult Deliver(bool synchronize, std::function<void()> call);

    void Cancel();
    void Reopen();
    bool Cancelled() const;

private:
    // Kept by deliveries still posted. Its lock is a leaf: never held while
    // a handler runs or the dispatcher is called.
    struct Shared {
        Mutex mutex;
        std::condition_variable cv;
        bool cancelled GUARDED_BY(mutex) = false;
        unsigned generation GUARDED_BY(mutex) = 0;
    };
    std::shared_ptr<EventDispatcher> dispatcher_;
    LinkLog log_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorvinka::tether

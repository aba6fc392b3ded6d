// The hand-over of events to the GUI thread.
#include "tether/internal/EventHandOver.h"

#include "tether/EventDispatcher.h"

namespace zorvinka::tether {

// Runs event handlers either directly on the calling thread or through the dispatcher while the
// caller waits for the outcome. The cancel flag, the generation and the condition variable live in
// a shared block that posted calls hold too, so a call that is run late still finds them. Cancel
// releases waiting callers and discards calls that have not started, until Reopen begins a new
// generation.
EventHandOver::EventHandOver(std::shared_ptr<EventDispatcher> dispatcher, LinkLog log)
    : dispatcher_(std::move(dispatcher)), log_(std::move(log)), shared_(std::make_shared<Shared>())
{}

namespace {
// Dropped: the framework goes on.
DeliveryResult RunGuarded(const std::function<void()>& call, const LinkLog& log)
{
    try {
        call();
        return DeliveryResult::Ran;
    } catch (const std::exception& e) {
        log.Warning(std::string("an event handler raised an error, which is dropped: ") + e.what());
    } catch (...) {
        log.Warning("an event handler raised an error that is not an exception; it is dropped");
    }
    return DeliveryResult::Raised;
}
}  // namespace

DeliveryResult EventHandOver::Deliver(bool synchronize, std::function<void()> call)
{
    unsigned generation;
    {
        MutexLock lock(shared_->mutex);
        if (shared_->cancelled) return DeliveryResult::Discarded;
        generation = shared_->generation;
    }
    // On the dispatch thread the call runs in place: waiting there for a posted call would block
    // the very thread that has to run it.
    if (!synchronize || !dispatcher_ || dispatcher_->IsDispatchThread()) return RunGuarded(call, log_);

    // Under shared->mutex, which the analysis cannot name from here.
    struct Pending {
        bool started = false;
        bool done = false;
        DeliveryResult result = DeliveryResult::Discarded;
    };
    // Shared with the posted call, because a cancel can let the caller return before that call has
    // run.
    auto pending = std::make_shared<Pending>();
    auto shared = shared_;
    dispatcher_->Post([shared, pending, generation, log = log_, call = std::move(call)] {
        {
            MutexLock lock(shared->mutex);
            // The generation catches a Cancel followed by Reopen: the flag is clear again, but a
            // call posted in generation 0 now meets 1.
            if (shared->cancelled || shared->generation != generation) return;
            pending->started = true;
        }
        // Runs without the lock, so the handler may itself use Deliver or Cancel.
        auto result = RunGuarded(call, log);
        MutexLock lock(shared->mutex);
        pending->result = result;
        pending->done = true;
        shared->cv.notify_all();
    });
    MutexLock lock(shared->mutex);
    while (!(pending->done || shared->cancelled || shared->generation != generation)) lock.Wait(shared->cv);
    // A call that has finished keeps its result even if a cancel came in the meantime.
    return pending->done ? pending->result : DeliveryResult::Discarded;
}

void EventHandOver::Cancel()
{
    MutexLock lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->cv.notify_all();
}

void EventHandOver::Reopen()
{
    MutexLock lock(shared_->mutex);
    // Without a preceding cancel nothing changes, so deliveries under way stay valid.
    if (shared_->cancelled) {
        shared_->cancelled = false;
        ++shared_->generation;  // deliveries from before the cancel stay dead
    }
}

bool EventHandOver::Cancelled() const
{
    MutexLock lock(shared_->mutex);
    return shared_->cancelled;
}

}  // namespace zorvinka::tether

// The application object outlives every link manager, and with it every
// framework thread that may still post, so it is a safe context for the calls.
#include "QtEventDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <mutex>
#include <utility>

namespace zorvinka::app {

// A call goes from the posting thread to the GUI thread through a queue of
// ours under a lock of ours; Qt's event only says that one is there. Qt's
// own queue would hand it over as safely, but behind locks that the thread
// sanitizer cannot see (Qt is not built with it), so it would take every
// delivery for a race and hide the real ones.
class QtEventDispatcher::Mailbox : public QObject {
public:
    explicit Mailbox(QObject* parent) : QObject(parent) {}

    void Post(std::shared_ptr<Gate> gate, std::function<void()> call)
    {
        {
            std::lock_guard lock(mutex_);
            letters_.push_back({std::move(gate), std::move(call)});
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    // One call per event, in the order they were posted, as one queued call
    // each would run: a nested loop inside one takes the next.
    void customEvent(QEvent*) override
    {
        Letter next;
        {
            std::lock_guard lock(mutex_);
            if (letters_.empty()) return;
            next = std::move(letters_.front());
            letters_.pop_front();
        }
        next.gate->Run(std::move(next.call));
    }

private:
    struct Letter {
        std::shared_ptr<Gate> gate;
        std::function<void()> call;
    };
    std::mutex mutex_;
    std::deque<Letter> letters_;
};

QtEventDispatcher::QtEventDispatcher()
    : context_(QCoreApplication::instance()), guiThread_(context_->thread()), mailbox_(new Mailbox(context_))
{}

namespace {

// The framework's hand-over catches handler errors itself; this is the last
// guard that keeps any exception out of Qt's event loop.
void RunGuarded(const std::function<void()>& call)
{
    try {
        call();
    } catch (...) {}
}

}  // namespace

void QtEventDispatcher::Gate::Run(std::function<void()> call)
{
    held.push_back(std::move(call));
    RunHeld();
}

void QtEventDispatcher::Gate::RunHeld()
{
    while (!held.empty() && Open()) {
        const std::function<void()> next = std::move(held.front());
        held.pop_front();
        running = true;
        RunGuarded(next);
        running = false;
    }
}

void QtEventDispatcher::Post(std::function<void()> call) { mailbox_->Post(gate_, std::move(call)); }

void QtEventDispatcher::PostRunHeld()
{
    if (gate_->held.empty() || !gate_->Open()) return;
    QMetaObject::invokeMethod(
        context_, [gate = gate_] { gate->RunHeld(); }, Qt::QueuedConnection);
}

bool QtEventDispatcher::IsDispatchThread() const { return QThread::currentThread() == guiThread_; }

QtEventDispatcher::Scope::Scope(QtEventDispatcher* owner, bool letIn) : owner_(owner)
{
    owner_->gate_->scopes.push_back(letIn);
    owner_->PostRunHeld();
}

QtEventDispatcher::Scope::Scope(Scope&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

QtEventDispatcher::Scope::~Scope()
{
    if (!owner_) return;
    owner_->gate_->scopes.pop_back();
    owner_->PostRunHeld();
}

}  // namespace zorvinka::app

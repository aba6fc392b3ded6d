// The application object outlives every link manager, and with it every
// framework thread that may still post, so it is a safe context for the calls.
#include "QtEventDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace zorvinka::app {

QtEventDispatcher::QtEventDispatcher() : context_(QCoreApplication::instance()), guiThread_(context_->thread()) {}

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

void QtEventDispatcher::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(
        context_, [gate = gate_, call = std::move(call)]() mutable { gate->Run(std::move(call)); },
        Qt::QueuedConnection);
}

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

// The application object outlives every link manager, and with it every
// framework thread that may still post, so it is a safe context for the calls.
#include "QtEventDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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
    if (running) {
        held.push_back(std::move(call));
        return;
    }
    running = true;
    RunGuarded(call);
    while (!held.empty()) {
        const std::function<void()> next = std::move(held.front());
        held.pop_front();
        RunGuarded(next);
    }
    running = false;
}

void QtEventDispatcher::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(
        context_, [gate = gate_, call = std::move(call)]() mutable { gate->Run(std::move(call)); },
        Qt::QueuedConnection);
}

bool QtEventDispatcher::IsDispatchThread() const { return QThread::currentThread() == guiThread_; }

}  // namespace zorvinka::app

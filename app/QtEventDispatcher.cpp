// The application object outlives every link manager, and with it every
// framework thread that may still post, so it is a safe context for the calls.
#include "QtEventDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

QtEventDispatcher::QtEventDispatcher()
    : context_(QCoreApplication::instance()), guiThread_(context_->thread())
{
}

void QtEventDispatcher::Post(std::function<void()> call)
{
    // The framework's hand-over catches handler errors itself; this is the
    // last guard that keeps any exception out of Qt's event loop.
    QMetaObject::invokeMethod(
        context_,
        [call = std::move(call)] {
            try {
                call();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

bool QtEventDispatcher::IsDispatchThread() const
{
    return QThread::currentThread() == guiThread_;
}

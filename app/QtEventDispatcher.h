// Hands framework events over to the GUI thread: each call is posted to the
// application object and runs from Qt's event loop, also inside nested loops
// such as modal boxes and the connect handler's message pump.
#pragma once

#include "EventDispatcher.h"

class QObject;
class QThread;

class QtEventDispatcher : public EventDispatcher {
public:
    // Must be created on the GUI thread, after the application object.
    QtEventDispatcher();
    void Post(std::function<void()> call) override;
    bool IsDispatchThread() const override;

private:
    QObject *context_;
    QThread *guiThread_;
};

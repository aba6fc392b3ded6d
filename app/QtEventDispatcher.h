// Hands framework events over to the GUI thread: each call is posted to the
// application object and runs from Qt's event loop, also inside nested loops
// such as modal boxes and the connect handler's message pump.
// Handlers run one at a time: one that waits for long work in a nested loop
// holds the calls that arrive meanwhile, which then run in their order.
#pragma once

#include "tether/EventDispatcher.h"

#include <deque>
#include <memory>

class QObject;
class QThread;

namespace zorvinka::app {

class QtEventDispatcher : public tether::EventDispatcher {
public:
    // Must be created on the GUI thread, after the application object.
    QtEventDispatcher();
    void Post(std::function<void()> call) override;
    bool IsDispatchThread() const override;

private:
    // Touched only on the GUI thread.
    struct Gate {
        bool running = false;
        std::deque<std::function<void()>> held;
        void Run(std::function<void()> call);
    };

    QObject* context_;
    QThread* guiThread_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace zorvinka::app

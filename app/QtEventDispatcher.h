// Hands framework events over to the GUI thread: each call is posted to the
// application object and runs from Qt's event loop, also inside nested loops
// such as modal boxes and the connect handler's message pump.
// Handlers run one at a time: one that waits for long work in a nested loop
// holds the calls that arrive meanwhile, which then run in their order.
// A window command that waits for long work holds them the same way (Hold);
// only a dialog or box that hands the window to the user lets them in
// (LetIn). The innermost of those scopes decides.
#pragma once

#include "tether/EventDispatcher.h"

#include <deque>
#include <memory>
#include <vector>

class QObject;
class QThread;

namespace zorvinka::app {

class QtEventDispatcher : public tether::EventDispatcher {
    struct Gate;

public:
    // Must be created on the GUI thread, after the application object.
    QtEventDispatcher();
    void Post(std::function<void()> call) override;
    bool IsDispatchThread() const override;

    // A scope on the GUI thread's stack; scopes end in the reverse order of
    // their start, as the nested loops they surround do.
    class Scope {
    public:
        Scope(Scope&& other) noexcept;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope();

    private:
        friend class QtEventDispatcher;
        Scope(QtEventDispatcher* owner, bool letIn);
        QtEventDispatcher* owner_;
    };
    [[nodiscard]] Scope Hold() { return Scope(this, false); }
    [[nodiscard]] Scope LetIn() { return Scope(this, true); }

private:
    class Mailbox;
    // Touched only on the GUI thread.
    struct Gate {
        bool running = false;
        std::vector<bool> scopes;  // true: lets deliveries in
        std::deque<std::function<void()>> held;
        bool Open() const { return !running && (scopes.empty() || scopes.back()); }
        void Run(std::function<void()> call);
        void RunHeld();
    };
    // Runs what was held once the event loop is back, never inside the
    // caller that opened the gate.
    void PostRunHeld();

    QObject* context_;
    QThread* guiThread_;
    // Where other threads post; it lives as long as the application object.
    Mailbox* mailbox_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace zorvinka::app

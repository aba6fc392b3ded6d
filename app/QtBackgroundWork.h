// Runs long work on a thread of its own while the GUI thread keeps serving
// its events: user input is held back for a short while, then a modal
// ProgressWindow takes over. Framework deliveries wait until the run has
// ended. Runs may nest (a handler's own work); each has its own thread and
// window.
#pragma once

#include "WorkKind.h"
#include "ui/BackgroundWork.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace zorvinka::app {

class QtEventDispatcher;

class QtBackgroundWork {
public:
    // deliveries: the dispatcher whose deliveries wait (null: none do).
    QtBackgroundWork(QWidget* parent, std::chrono::milliseconds showAfter,
                     std::shared_ptr<QtEventDispatcher> deliveries = nullptr);

    // Returns once work has ended and passes on what it raised; the
    // progress window shows the kind's step.
    void Run(WorkKind kind, const std::function<void(ui::WorkProgress&)>& work);

    bool Busy() const { return !running_.empty(); }
    // Cancels every run in progress, and each run that starts until
    // StopCancelling (the rest of an upload after a close request).
    void CancelAll();
    void StopCancelling() { cancelling_ = false; }
    bool Cancelling() const { return cancelling_; }
    // Called, from the event loop, once the last run has ended.
    void SetOnIdle(std::function<void()> onIdle) { onIdle_ = std::move(onIdle); }

private:
    QPointer<QWidget> parent_;
    std::chrono::milliseconds showAfter_;
    std::shared_ptr<QtEventDispatcher> deliveries_;
    std::vector<ui::WorkProgress*> running_;
    bool cancelling_ = false;
    std::function<void()> onIdle_;
};

// One kind of work as the layers below take it: what runs here shows as
// that kind.
class WorkOfKind : public ui::BackgroundWorkSeam {
public:
    WorkOfKind(std::shared_ptr<QtBackgroundWork> runner, WorkKind kind) : runner_(std::move(runner)), kind_(kind) {}
    void Run(const std::function<void(ui::WorkProgress&)>& work) override { runner_->Run(kind_, work); }

private:
    std::shared_ptr<QtBackgroundWork> runner_;
    WorkKind kind_;
};

}  // namespace zorvinka::app

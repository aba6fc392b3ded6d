// The worker posts a quit to the loop the GUI thread waits in; it is joined
// before that loop goes away, so the post can never reach a dead object.
#include "QtBackgroundWork.h"

#include "ProgressWindow.h"
#include "QtEventDispatcher.h"
#include "common/ScopeExit.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace zorvinka::app {

QtBackgroundWork::QtBackgroundWork(QWidget* parent, std::chrono::milliseconds showAfter,
                                   std::shared_ptr<QtEventDispatcher> deliveries)
    : parent_(parent), showAfter_(showAfter), deliveries_(std::move(deliveries))
{}

void QtBackgroundWork::CancelAll()
{
    cancelling_ = true;
    // A copy: a cancel handler may run a nested loop in which runs end.
    const std::vector<ui::WorkProgress*> running = running_;
    for (ui::WorkProgress* progress : running) progress->Cancel();
}

void QtBackgroundWork::Run(WorkKind kind, const std::function<void(ui::WorkProgress&)>& work)
{
    ui::WorkProgress progress;
    if (cancelling_) progress.Cancel();
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    // The loops below serve the window, not the link: a link event in the
    // middle of the work would act on what the work is using.
    std::optional<QtEventDispatcher::Scope> hold;
    if (deliveries_) hold.emplace(deliveries_->Hold());

    running_.push_back(&progress);
    const common::ScopeExit ended([this, running = &progress] {
        std::erase(running_, running);
        if (!running_.empty()) return;
        if (onIdle_ && parent_) QTimer::singleShot(0, parent_.data(), [onIdle = onIdle_] { onIdle(); });
    });

    // A thread that cannot be started raises here, before anything ran.
    std::thread worker([&] {
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true);
        // By name: the queued call is then made inside Qt alone, whose locks
        // the thread sanitizer cannot see; the atomic above is the hand-over.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });

    // exec() answers at once with -1 after the application was told to
    // quit; then only the join is left.
    bool loopsRun = true;
    if (!done.load()) {
        QTimer::singleShot(showAfter_, &loop, &QEventLoop::quit);
        loopsRun = loop.exec(QEventLoop::ExcludeUserInputEvents) >= 0;
    }
    if (!done.load() && loopsRun) {
        ProgressWindow window(kind, progress, parent_);
        window.show();
        while (!done.load() && loopsRun) loopsRun = loop.exec() >= 0;
        window.hide();
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zorvinka::app

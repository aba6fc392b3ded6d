// The modal window of long work: what is being done, a bar, the figures and,
// where the work allows it, "Storno". It reads the figures the working thread
// writes; it never waits on that thread.
#pragma once

#include "WorkKind.h"
#include "ui/BackgroundWork.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zorvinka::app {

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    ProgressWindow(WorkKind kind, ui::WorkProgress& progress, QWidget* parent);

    WorkKind Kind() const { return kind_; }
    ui::WorkProgress::Figures Figures() const { return progress_.Read(); }

    // The step's name as the window shows it.
    static QString StepText(WorkKind kind);
    // "12,3 MB" and the like, with the Czech decimal comma.
    static QString Size(std::uint64_t bytes);

public slots:
    // Esc and the title bar's close button count as "Storno".
    void reject() override;

private:
    void Refresh();

    WorkKind kind_;
    ui::WorkProgress& progress_;
    QLabel* step_;
    QLabel* figures_;
    QProgressBar* bar_;
    QPushButton* cancel_ = nullptr;
    QTimer* timer_;
    QElapsedTimer clock_;
    // Where the speed is measured from: the first figure seen with bytes.
    std::uint64_t startBytes_ = 0;
    qint64 startMs_ = -1;
};

}  // namespace zorvinka::app

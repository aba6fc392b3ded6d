// Figures are polled ten times a second: the working thread only stores
// numbers, so reporting costs it nothing.
#include "ProgressWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorvinka::app {

namespace {

constexpr int kBarSteps = 1000;
constexpr int kRefreshMs = 100;
// Speed and time left are shown once they mean something.
constexpr qint64 kSpeedAfterMs = 500;

QString Duration(qint64 seconds)
{
    if (seconds < 60) return u"%1 s"_s.arg(seconds);
    return u"%1 min %2 s"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

}  // namespace

ProgressWindow::ProgressWindow(WorkKind kind, ui::WorkProgress& progress, QWidget* parent)
    : QDialog(parent), kind_(kind), progress_(progress)
{
    setObjectName(u"ProgressWindow"_s);
    setWindowTitle(u"ZorvinkaTransfer"_s);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);

    step_ = new QLabel(StepText(kind), this);
    step_->setObjectName(u"l_Step"_s);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(u"pb_Progress"_s);
    bar_->setTextVisible(false);
    figures_ = new QLabel(this);
    figures_->setObjectName(u"l_Figures"_s);
    // A screen reader names the bar by the step, which follows "Ruší se …".
    step_->setBuddy(bar_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(step_);
    layout->addWidget(bar_);
    layout->addWidget(figures_);
    if (CanBeCancelled(kind)) {
        cancel_ = new QPushButton(u"Storno"_s, this);
        cancel_->setObjectName(u"b_Storno"_s);
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel_);
        layout->addLayout(buttons);
    }

    clock_.start();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ProgressWindow::Refresh);
    timer_->start(kRefreshMs);
    Refresh();
}

QString ProgressWindow::StepText(WorkKind kind)
{
    switch (kind) {
    case WorkKind::Packing:
        return u"Komprimace souborů projektu"_s;
    case WorkKind::Sending:
        return u"Posílání projektu do Zorvinky"_s;
    case WorkKind::SendingText:
        return u"Posílání zprávy do Zorvinky"_s;
    case WorkKind::Connecting:
        return u"Připojování k Zorvince"_s;
    case WorkKind::Unpairing:
        return u"Rušení dřívějšího spárování"_s;
    case WorkKind::Storing:
        return u"Ukládání přijatého souboru"_s;
    }
    return QString();
}

QString ProgressWindow::Size(std::uint64_t bytes)
{
    const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
    const double value = static_cast<double>(bytes);
    if (bytes < 1024 * 1024) return czech.toString(value / 1024.0, 'f', 1) + u" kB"_s;
    if (bytes < 1024ull * 1024 * 1024) return czech.toString(value / (1024.0 * 1024.0), 'f', 1) + u" MB"_s;
    return czech.toString(value / (1024.0 * 1024.0 * 1024.0), 'f', 2) + u" GB"_s;
}

void ProgressWindow::reject()
{
    if (!cancel_ || progress_.CancelRequested()) return;
    progress_.Cancel();
    cancel_->setEnabled(false);
    step_->setText(u"Ruší se …"_s);
}

void ProgressWindow::Refresh()
{
    const ui::WorkProgress::Figures f = progress_.Read();
    if (f.bytesTotal == 0 && f.filesTotal == 0) {
        // Nothing to count: a busy bar.
        bar_->setRange(0, 0);
        return;
    }
    bar_->setRange(0, kBarSteps);
    const std::uint64_t done = std::min(f.bytesDone, f.bytesTotal);
    bar_->setValue(f.bytesTotal == 0 ? kBarSteps : static_cast<int>(done * kBarSteps / f.bytesTotal));

    QString text;
    if (kind_ == WorkKind::Packing)
        text =
            u"Soubory: %1 z %2, data: %3 z %4"_s.arg(f.filesDone).arg(f.filesTotal).arg(Size(done), Size(f.bytesTotal));
    else
        text = u"%1 z %2"_s.arg(Size(done), Size(f.bytesTotal));

    const qint64 now = clock_.elapsed();
    if (startMs_ < 0 && done > 0) {
        startMs_ = now;
        startBytes_ = done;
    }
    if (kind_ == WorkKind::Sending && startMs_ >= 0 && now - startMs_ >= kSpeedAfterMs && done > startBytes_) {
        const double perSecond = static_cast<double>(done - startBytes_) * 1000.0 / static_cast<double>(now - startMs_);
        const auto left = static_cast<qint64>(static_cast<double>(f.bytesTotal - done) / perSecond + 0.5);
        text += u", %1/s, zbývá %2"_s.arg(Size(static_cast<std::uint64_t>(perSecond)), Duration(left));
    }
    figures_->setText(text);
}

}  // namespace zorvinka::app

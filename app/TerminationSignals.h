// A request from outside to end the program closes the main window as the
// user's close would, so its close query tears the link down and the
// shutdown is announced on the network before the process ends. On Linux
// that request is SIGTERM or SIGINT (posix/); on Windows it already comes to
// the window as a message that Qt turns into the close query (windows/).
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace zorvinka::app {

class TerminationSignals : public QObject {
public:
    // Installs the handlers; they are restored when this object is destroyed.
    // Only one may exist at a time.
    explicit TerminationSignals(QWidget* window);
    ~TerminationSignals() override;

private:
    void OnSignal();

    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zorvinka::app

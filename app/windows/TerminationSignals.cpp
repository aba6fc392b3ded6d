// A GUI program on Windows has no console and gets no signals: taskkill
// without /F posts WM_CLOSE and the end of the session sends
// WM_QUERYENDSESSION, and Qt turns both into the window's close query.
// Nothing needs installing.
#include "TerminationSignals.h"

#include <QWidget>

namespace zorvinka::app {

TerminationSignals::TerminationSignals(QWidget* window) : QObject(window), window_(window) {}

TerminationSignals::~TerminationSignals() = default;

}  // namespace zorvinka::app

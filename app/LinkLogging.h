// Where the window's diagnostic lines go: Qt's logging, in the categories
// "zorvinka.link" (the tethering framework) and "zorvinka.app" (the window's
// own, such as a received file that could not be stored). Warnings are on by
// default; debug lines on request through Qt's logging rules, for example
// QT_LOGGING_RULES="zorvinka.link.debug=true".
#pragma once

#include "tether/TetheringSettings.h"

#include <QLoggingCategory>

namespace zorvinka::app {

Q_DECLARE_LOGGING_CATEGORY(lcZorvinkaLink)
Q_DECLARE_LOGGING_CATEGORY(lcZorvinkaApp)

// The framework's sink for the window's link managers.
TLogSink LinkLogToQt();

// Sends the process's own diagnostic lines (common::Diagnostic) to
// "zorvinka.app" as well; called once at program start.
void RouteDiagnosticsToQt();

}  // namespace zorvinka::app

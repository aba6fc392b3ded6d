/*
 * Two std::string line sources end in Qt's logging here: the framework through the sink
 * LinkLogToQt returns, the process's own diagnostics through a sink RouteDiagnosticsToQt
 * registers.
 */
#include "LinkLogging.h"

#include "common/Diagnostics.h"

namespace zorvinka::app {

Q_LOGGING_CATEGORY(lcZorvinkaLink, "zorvinka.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcZorvinkaApp, "zorvinka.app", QtWarningMsg)

TLogSink LinkLogToQt()
{
    return [](TLogLevel level, const std::string& line) {
        const QString text = QString::fromStdString(line);
        // Levels other than Warning go out as debug, below the category's default threshold.
        if (level == TLogLevel::Warning)
            qCWarning(lcZorvinkaLink).noquote() << text;
        else
            qCDebug(lcZorvinkaLink).noquote() << text;
    };
}

void RouteDiagnosticsToQt()
{
    common::SetDiagnosticSink(
        [](const std::string& line) { qCWarning(lcZorvinkaApp).noquote() << QString::fromStdString(line); });
}

}  // namespace zorvinka::app

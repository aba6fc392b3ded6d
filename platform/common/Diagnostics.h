// One diagnostic line for every failure a user or a peer can cause: a refused
// connection, a dropped datagram, a store that failed. Lines go to stderr
// (or to a sink a test installs) as "zorvinka <component>: <message>".
// Nothing secret may be passed in: no PIN, no key, no content.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

void Diagnostic(std::string_view component, std::string_view message);

// For events a remote host can repeat at will (a flood of forged datagrams):
// at most one line per key and second; the next line that gets through says
// how many were left out meanwhile.
void DiagnosticThrottled(std::string_view key, std::string_view component, std::string_view message);

// Replaces where lines go; an empty sink restores stderr. Returns the old one.
using DiagnosticSink = std::function<void(const std::string& line)>;
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

}  // namespace platform

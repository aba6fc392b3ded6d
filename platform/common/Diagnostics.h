// One diagnostic line for every failure a user or a peer can cause: a refused
// connection, a dropped datagram, a store that failed. Lines go to stderr
// (or to a sink a test or the application installs) as
// "zorvinka <component>: <message>". Nothing secret may be passed in: no PIN,
// no key, no content.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorvinka::common {

void Diagnostic(std::string_view component, std::string_view message);

// Replaces where lines go; an empty sink restores stderr. Returns the old one.
using DiagnosticSink = std::function<void(const std::string& line)>;
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

// For lines a remote host can cause at will (a flood of forged datagrams):
// at most one line per key and second. Keys are call sites, a fixed set.
class LineThrottle {
public:
    // Whether a line for key may go out now; if so, how many were held back
    // since the last one that went out.
    std::optional<unsigned long> Admit(std::string_view key);

private:
    struct Entry {
        std::chrono::steady_clock::time_point last;
        unsigned long held = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The line with the count of those held back, as it goes out.
std::string WithHeldBack(std::string line, unsigned long held);

}  // namespace zorvinka::common

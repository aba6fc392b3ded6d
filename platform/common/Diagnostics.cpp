/*
 * Sends each line to the installed sink or to stderr, and limits repeated ones. The sink is shared
 * between threads under one mutex, while each LineThrottle guards its own counts.
 */
#include "common/Diagnostics.h"

#include <cstdio>
#include <utility>

namespace zorvinka::common {
namespace {

std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}

DiagnosticSink& Sink()
{
    static DiagnosticSink sink;
    return sink;
}

}  // namespace

void Diagnostic(std::string_view component, std::string_view message)
{
    std::string line = "zorvinka ";
    line.append(component).append(": ").append(message);
    DiagnosticSink sink;
    {
        std::lock_guard lock(Mutex());
        // Copied so that it runs unlocked: a sink may itself call Diagnostic, and a replaced one
        // may still receive a last line.
        sink = Sink();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(Mutex());
    return std::exchange(Sink(), std::move(sink));
}

std::optional<unsigned long> LineThrottle::Admit(std::string_view key)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        entries_.emplace(std::string(key), Entry{now, 0});
        return 0;
    }
    // Held lines leave last alone, so a steady flood still gets through about once a second. Calls
    // at 0, 0.3, 0.6 and 1.2 s give 0, nothing, nothing and 2.
    if (now - it->second.last < std::chrono::seconds(1)) {
        ++it->second.held;
        return std::nullopt;
    }
    it->second.last = now;
    return std::exchange(it->second.held, 0);
}

std::string WithHeldBack(std::string line, unsigned long held)
{
    if (held > 0) line += " (" + std::to_string(held) + " more like it since the last such line)";
    return line;
}

}  // namespace zorvinka::common

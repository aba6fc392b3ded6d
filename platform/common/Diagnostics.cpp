#include "Diagnostics.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct Throttle {
    std::chrono::steady_clock::time_point last;
    unsigned long suppressed = 0;
};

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

void Emit(const std::string& line)
{
    DiagnosticSink sink;
    {
        std::lock_guard lock(Mutex());
        sink = Sink();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Line(std::string_view component, std::string_view message)
{
    std::string line = "zorvinka ";
    line.append(component).append(": ").append(message);
    return line;
}

}  // namespace

void Diagnostic(std::string_view component, std::string_view message) { Emit(Line(component, message)); }

void DiagnosticThrottled(std::string_view key, std::string_view component, std::string_view message)
{
    static std::map<std::string, Throttle, std::less<>> throttles;
    const auto now = std::chrono::steady_clock::now();
    unsigned long suppressed = 0;
    {
        std::lock_guard lock(Mutex());
        auto it = throttles.find(key);
        if (it == throttles.end()) {
            // Keys are a fixed set of call sites, so the map stays small.
            it = throttles.emplace(std::string(key), Throttle{now - std::chrono::hours(1), 0}).first;
        }
        if (now - it->second.last < std::chrono::seconds(1)) {
            ++it->second.suppressed;
            return;
        }
        it->second.last = now;
        suppressed = std::exchange(it->second.suppressed, 0);
    }
    auto line = Line(component, message);
    if (suppressed > 0) line += " (" + std::to_string(suppressed) + " more like it since the last such line)";
    Emit(line);
}

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(Mutex());
    return std::exchange(Sink(), std::move(sink));
}

}  // namespace platform

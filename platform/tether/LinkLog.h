// The framework's diagnostic lines, to the sink in its settings: one line
// for every datagram, connection, record or run it drops and every error it
// swallows on one of its threads, with the reason. Never a PIN, a key or a
// byte of content. Without a sink, warnings go to stderr and debug lines
// nowhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/Diagnostics.h"
#include "tether/TetheringSettings.h"

namespace zorvinka::tether {

class LinkLog {
public:
    explicit LinkLog(TLogSink sink = {});

    void Warning(const std::string& line) const { Write(TLogLevel::Warning, line); }
    void Debug(const std::string& line) const { Write(TLogLevel::Debug, line); }
    // For what a remote host can repeat at will: at most one line a second
    // per key (a call site); the next one says how many were held back.
    void Throttled(std::string_view key, TLogLevel level, const std::string& line) const;

private:
    void Write(TLogLevel level, const std::string& line) const;

    TLogSink sink_;
    std::shared_ptr<common::LineThrottle> throttle_;
};

}  // namespace zorvinka::tether

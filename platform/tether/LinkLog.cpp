/*
 * Routes diagnostic lines to the sink or the fallback, repeatable ones first through a throttle
 * that copies of a LinkLog share, so a key's limit spans them all.
 */
#include "tether/LinkLog.h"

namespace zorvinka::tether {

LinkLog::LinkLog(TLogSink sink) : sink_(std::move(sink)), throttle_(std::make_shared<common::LineThrottle>()) {}

void LinkLog::Write(TLogLevel level, const std::string& line) const
{
    if (sink_)
        sink_(level, line);
    else if (level == TLogLevel::Warning)
        common::Diagnostic("tether", line);
}

void LinkLog::Throttled(std::string_view key, TLogLevel level, const std::string& line) const
{
    if (auto held = throttle_->Admit(key)) Write(level, common::WithHeldBack(line, *held));
}

}  // namespace zorvinka::tether

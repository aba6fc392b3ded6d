#include "tether/LinkLog.h"

namespace tether {

LinkLog::LinkLog(TLogSink sink) : sink_(std::move(sink)), throttle_(std::make_shared<platform::LineThrottle>()) {}

void LinkLog::Write(TLogLevel level, const std::string& line) const
{
    if (sink_)
        sink_(level, line);
    else if (level == TLogLevel::Warning)
        platform::Diagnostic("tether", line);
}

void LinkLog::Throttled(std::string_view key, TLogLevel level, const std::string& line) const
{
    if (auto held = throttle_->Admit(key)) Write(level, platform::WithHeldBack(line, *held));
}

}  // namespace tether

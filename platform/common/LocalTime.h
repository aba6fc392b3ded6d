// The wall-clock time of a moment in the zone the system is set to. The C
// library spells the thread-safe call differently on each system
// (posix/LocalTime.cpp: localtime_r, windows/LocalTime.cpp: localtime_s).
#pragma once

#include <ctime>

namespace zorvinka::common {

// false when the system cannot express the moment in local time.
bool ToLocalTime(std::time_t when, std::tm& local);

}  // namespace zorvinka::common

// With no TZ variable the C runtime takes the zone and its summer-time rules
// from the system (GetTimeZoneInformation). A TZ variable would make it use
// its own parser, which knows no transition rules and applies US dates.
#include "common/LocalTime.h"

namespace zorvinka::common {

bool ToLocalTime(std::time_t when, std::tm& local) { return ::localtime_s(&local, &when) == 0; }

}  // namespace zorvinka::common

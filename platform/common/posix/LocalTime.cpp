/*
 * Turns the null that localtime_r returns on failure into false.
 */
#include "common/LocalTime.h"

namespace zorvinka::common {

bool ToLocalTime(std::time_t when, std::tm& local) { return ::localtime_r(&when, &local) != nullptr; }

}  // namespace zorvinka::common

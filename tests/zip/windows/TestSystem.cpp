#include "TestSystem.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace zorvinka::ziptest {

namespace {

std::optional<std::string> savedZone;

std::wstring Wide(const char* utf8)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

bool IsLastSundayAt(const SYSTEMTIME& t, WORD month, WORD hour)
{
    return t.wYear == 0 && t.wMonth == month && t.wDayOfWeek == 0 && t.wDay == 5 && t.wHour == hour;
}

}  // namespace

void SetEnvironment(const char* name, const char* value)
{
    ::SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(value).c_str() : nullptr);
    ::_putenv_s(name, value ? value : "");
}

const char* TempFolderVariable() { return "TMP"; }

std::string UseCentralEuropeanTime()
{
    // The C runtime must take the system's zone, as it does for our users:
    // a TZ variable would bring its own rules.
    const char* old = std::getenv("TZ");
    savedZone = old ? std::optional<std::string>(old) : std::nullopt;
    ::_putenv_s("TZ", "");
    ::_tzset();
    TIME_ZONE_INFORMATION zone{};
    if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || zone.Bias != -60 || zone.DaylightBias != -60 ||
        !IsLastSundayAt(zone.DaylightDate, 3, 2) || !IsLastSundayAt(zone.StandardDate, 10, 3))
        return "the system's zone is not Central European time; under wine it follows the host's TZ "
               "(the suite sets TZ=CET-1CEST,M3.5.0,M10.5.0/3, zip-test-runner keeps it from the C runtime)";
    return {};
}

void RestoreLocalTime()
{
    if (savedZone) ::_putenv_s("TZ", savedZone->c_str());
    ::_tzset();
}

}  // namespace zorvinka::ziptest

#include "TestSystem.h"

#include <cstdlib>
#include <ctime>
#include <optional>

namespace zorvinka::ziptest {

namespace {

std::optional<std::string> savedZone;

}  // namespace

void SetEnvironment(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

const char* TempFolderVariable() { return "TMPDIR"; }

std::string UseCentralEuropeanTime()
{
    const char* old = std::getenv("TZ");
    savedZone = old ? std::optional<std::string>(old) : std::nullopt;
    // Spelled out, so that it needs no tzdata.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    return {};
}

void RestoreLocalTime()
{
    SetEnvironment("TZ", savedZone ? savedZone->c_str() : nullptr);
    ::tzset();
}

}  // namespace zorvinka::ziptest

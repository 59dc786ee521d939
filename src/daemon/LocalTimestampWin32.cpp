// The C runtime's "%z" gives the time zone's name on Windows, not its offset: the
// local time and its offset come from the system instead.
#include "daemon/DaemonLog.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace velto::daemon {

std::string LocalTimestamp() {
    SYSTEMTIME utc{};
    ::GetSystemTime(&utc);
    SYSTEMTIME local{};
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = ::GetTimeZoneInformation(&zone);
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        local = utc;
    // The bias is what local time adds to give UTC, in minutes.
    long bias = zone.Bias;
    if (kind == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (kind == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    const long offset = -bias;
    char out[64];
    std::snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02ld%02ld", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                  local.wMilliseconds, offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return out;
}

} // namespace velto::daemon

#include "platform/Clock.h"

#include <windows.h>

namespace velto {

std::int64_t RealTimeNs() {
    // 100 ns ticks since 1601, the most precise reading of the wall clock there is.
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t ticks =
        static_cast<std::int64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    constexpr std::int64_t ticksFrom1601To1970 = 116444736000000000;
    return (ticks - ticksFrom1601To1970) * 100;
}

} // namespace velto

#pragma once
// The system's real-time clock in nanoseconds, for comparing with the arrival stamps
// the kernel puts on received datagrams (SO_TIMESTAMPNS reads the same clock).
// Any thread may call it.

#include <cstdint>

namespace velto {

// Nanoseconds since the epoch on CLOCK_REALTIME.
std::int64_t RealTimeNs();

} // namespace velto

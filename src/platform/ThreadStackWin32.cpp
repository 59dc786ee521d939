#include "platform/ThreadStack.h"

#include <algorithm>

#include <windows.h>

namespace velto {

// Windows reserves stacks in units of its allocation granularity (64 KiB).
std::size_t RoundedStackSize(std::size_t bytes) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const std::size_t unit = info.dwAllocationGranularity;
    bytes = std::max(bytes, unit);
    return (bytes + unit - 1) / unit * unit;
}

} // namespace velto

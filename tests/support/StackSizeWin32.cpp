#include "support/StackSize.h"

#include <windows.h>

namespace velto::test {

std::size_t CurrentThreadStackSize() {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::size_t>(high - low);
}

} // namespace velto::test

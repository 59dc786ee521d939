#include "platform/Cores.h"

#include <bitset>
#include <thread>

#include <windows.h>

namespace velto {

int UsableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

} // namespace velto

// Windows has no open-file limit of the process's own: handles are bounded by memory
// alone. What does run out is the C runtime's table of descriptors, which every open
// fs::File takes one slot of (sockets take none): its size is fixed, so there is
// nothing to raise, and the slots in use are counted by asking each for its handle.
#include "platform/OpenFileLimit.h"

#include <cstdint>
#include <io.h>

namespace velto {
namespace {

// The slots of msvcrt's descriptor table.
constexpr int kDescriptorSlots = 2048;

} // namespace

void RaiseOpenFileLimit() {}

std::size_t OpenFileLimit() {
    return kDescriptorSlots;
}

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for (int fd = 0; fd < kDescriptorSlots; ++fd) {
        if (::_get_osfhandle(fd) != -1)
            ++count;
    }
    return count;
}

} // namespace velto

#include "platform/ThreadStack.h"

#include <algorithm>

#include <limits.h>
#include <unistd.h>

namespace velto {

std::size_t RoundedStackSize(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // glibc defines PTHREAD_STACK_MIN as a (signed) sysconf call.
    const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    bytes = std::max(bytes, least);
    return (bytes + page - 1) / page * page;
}

} // namespace velto

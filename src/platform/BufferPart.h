#pragma once
// TBufferPart: one piece of memory of a scattered read or a gathered send, the portable
// stand-in for the system's own type (iovec here). Plain data.

#include <cstddef>

namespace velto {

struct TBufferPart {
    void* Data = nullptr;
    std::size_t Length = 0;
};

} // namespace velto

// The file calls every system shares: the loops that read or write a whole buffer on
// top of the system's single Read and Write.
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdint>

namespace velto::fs {

long File::ReadFully(void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        const long n = Read(bytes + filled, size - filled);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<long>(filled);
}

bool File::WriteFully(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const long n = Write(bytes, size);
        if (n < 0)
            return false;
        if (n == 0) {
            error_ = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace velto::fs

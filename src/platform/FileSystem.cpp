// What fs::File does alike on every system: ownership moves and ends in Close, and the
// loops that read or write a whole buffer on top of the system's single Read and Write.
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <utility>

namespace velto::fs {

File::~File() {
    Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

int File::Release() {
    return std::exchange(fd_, -1);
}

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

long ReadFullyAt(const File& file, void* buffer, std::size_t size, std::uint64_t offset, int& err) {
    TBufferPart part{buffer, size};
    return ReadScatteredAt(file, &part, 1, offset, err);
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

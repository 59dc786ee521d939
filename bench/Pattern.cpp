#include "Pattern.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velto::bench {

namespace {

// splitmix64: one 64-bit word of the stream per 8-byte lane.
std::uint64_t Word(std::uint64_t seed, std::uint64_t lane) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + lane * 0xBF58476D1CE4E5B9ull + 1;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint8_t ByteOf(std::uint64_t word, std::uint64_t offset) {
    return static_cast<std::uint8_t>(word >> (8 * (offset & 7)));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

constexpr std::size_t kChunk = 1 << 20;

} // namespace

void FillPattern(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i < out.size() && ((offset + i) & 7) != 0) {
        out[i] = ByteOf(Word(seed, (offset + i) >> 3), offset + i);
        ++i;
    }
    for (; i + 8 <= out.size(); i += 8) {
        std::uint64_t w = Word(seed, (offset + i) >> 3);
        for (int k = 0; k < 8; ++k)
            out[i + k] = static_cast<std::uint8_t>(w >> (8 * k));
    }
    for (; i < out.size(); ++i)
        out[i] = ByteOf(Word(seed, (offset + i) >> 3), offset + i);
}

std::size_t FirstMismatch(std::uint64_t seed, std::uint64_t offset,
                          std::span<const std::uint8_t> data) {
    std::uint8_t expected[4096];
    for (std::size_t done = 0; done < data.size();) {
        std::size_t n = std::min(sizeof expected, data.size() - done);
        FillPattern(seed, offset + done, std::span(expected, n));
        if (std::memcmp(expected, data.data() + done, n) != 0) {
            for (std::size_t k = 0; k < n; ++k)
                if (expected[k] != data[done + k])
                    return done + k;
        }
        done += n;
    }
    return data.size();
}

bool WritePatternFile(const std::string& path, std::uint64_t seed, std::uint64_t size) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        return false;
    std::vector<std::uint8_t> chunk(kChunk);
    for (std::uint64_t done = 0; done < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
        FillPattern(seed, done, std::span(chunk.data(), n));
        for (std::size_t put = 0; put < n;) {
            ssize_t w = ::write(fd.Get(), chunk.data() + put, n - put);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            put += static_cast<std::size_t>(w);
        }
        done += n;
    }
    return ::close(fd.Release()) == 0;
}

bool FileMatchesPattern(const std::string& path, std::uint64_t seed, std::uint64_t size,
                        std::string& why) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint64_t done = 0;
    for (;;) {
        ssize_t r = ::read(fd.Get(), chunk.data(), chunk.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        if (r == 0)
            break;
        auto n = static_cast<std::size_t>(r);
        std::size_t bad = FirstMismatch(seed, done, std::span(chunk.data(), n));
        if (bad < n) {
            why = path + ": wrong byte at offset " + std::to_string(done + bad);
            return false;
        }
        done += n;
    }
    if (done != size) {
        why = path + ": " + std::to_string(done) + " bytes, expected " + std::to_string(size);
        return false;
    }
    return true;
}

} // namespace velto::bench

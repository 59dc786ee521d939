#pragma once
// An owned file descriptor closed on destruction, and a close-on-exec pipe made of
// two of them. Used by one thread at a time.

#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace velto::test {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close-on-exec, so that only the child they are handed to inherits them.
inline PipePair MakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace velto::test

#include "net/SocketHeaders.h"

#include <cerrno>

#include <unistd.h>

namespace velto::sock {

bool Start() {
    return true;
}

int Close(Handle handle) {
    // Linux releases the descriptor even when close reports EINTR; never retry it.
    return ::close(handle);
}

int LastError() {
    return errno;
}

int Poll(pollfd* fds, unsigned count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}

} // namespace velto::sock

#include "net/SocketHeaders.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velto::sock {

bool Start() {
    return true;
}

int Close(Handle handle) {
    // Linux releases the descriptor even when close reports EINTR; never retry it.
    return ::close(handle);
}

Handle Duplicate(Handle handle) {
    return ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
}

int LastError() {
    return errno;
}

int Poll(pollfd* fds, unsigned count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}

} // namespace velto::sock

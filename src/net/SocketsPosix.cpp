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

void RaiseReceiveBuffer(Handle handle, int bytes) {
    int current = 0;
    socklen_t length = sizeof current;
    // Linux reports twice the size that was set: the kernel's bookkeeping share.
    if (::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &current, &length) == 0 && current / 2 >= bytes)
        return;
    // SO_RCVBUFFORCE passes the system's cap, for a process allowed to (CAP_NET_ADMIN).
    if (::setsockopt(handle, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

} // namespace velto::sock

#include "net/SocketHeaders.h"

#include <mutex>

namespace velto::sock {

bool Start() {
    // Winsock counts its start-ups; this one is never undone, as sockets may be open
    // until the process ends.
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

int Close(Handle handle) {
    return ::closesocket(handle);
}

Handle Duplicate(Handle handle) {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(handle, ::GetCurrentProcessId(), &info) != 0)
        return InvalidHandle;
    return ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                        WSA_FLAG_NO_HANDLE_INHERIT);
}

int LastError() {
    return ::WSAGetLastError();
}

int Poll(pollfd* fds, unsigned count, int timeoutMs) {
    return ::WSAPoll(fds, count, timeoutMs);
}

void RaiseReceiveBuffer(Handle handle, int bytes) {
    int current = 0;
    int length = sizeof current;
    if (::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&current), &length) ==
            0 &&
        current >= bytes)
        return;
    SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

} // namespace velto::sock

#pragma once
// The one header that brings in the system's socket headers (BSD sockets or
// Winsock), with the few calls that differ between them under one name: the socket
// handle type, start-up, closing, duplicating, the last error and poll. net/ and the tests'
// wire helpers include this and never the system headers themselves.
// Any thread may call these.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace velto::sock {

#ifdef _WIN32
using Handle = SOCKET;
inline constexpr Handle InvalidHandle = INVALID_SOCKET;
#else
using Handle = int;
inline constexpr Handle InvalidHandle = -1;
#endif

// Starts the socket library for the process, once (Winsock's start-up); every call
// after the first, and every call on a POSIX system, does nothing. False when the
// library cannot start.
bool Start();
// closesocket on Windows, close elsewhere.
int Close(Handle handle);
// The error of the last failed socket call (WSAGetLastError, or errno).
int LastError();
// poll, or WSAPoll on Windows.
int Poll(pollfd* fds, unsigned count, int timeoutMs);
// A second handle on the same socket, not inherited by child processes;
// InvalidHandle, with the error for LastError, when the system refuses.
Handle Duplicate(Handle handle);

// Grows the socket's receive buffer to hold at least bytes of queued datagrams; never
// shrinks it (a service manager may have set more). Best effort: where the system caps
// the size (Linux: net.core.rmem_max) the cap holds, unless the process may exceed it.
void RaiseReceiveBuffer(Handle handle, int bytes);

// setsockopt with an int value (Winsock takes the value through a char pointer).
inline bool SetIntOption(Handle handle, int level, int name, int value) {
    return ::setsockopt(handle, level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
           0;
}

} // namespace velto::sock

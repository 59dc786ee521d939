#pragma once
// TSocketHandle: what the system names an open socket by (a descriptor on POSIX, a
// SOCKET on Windows), for the few places above a socket object that hand one over: a
// listening socket bound before privileges were dropped, or passed by a service
// manager.

#include "net/SocketHeaders.h"

namespace velto {

using TSocketHandle = sock::Handle;
// No socket.
constexpr TSocketHandle kNoSocket = sock::InvalidHandle;

} // namespace velto

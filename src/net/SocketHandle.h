#pragma once
// TSocketHandle: what the system names an open socket by (a descriptor here), for
// the few places above a socket object that hand one over: a listening socket bound
// before privileges were dropped, or passed by a service manager.

namespace velto {

using TSocketHandle = int;
// No socket.
constexpr TSocketHandle kNoSocket = -1;

} // namespace velto

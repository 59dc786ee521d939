#pragma once
// The system's error values the socket tests expect, under one name on every system
// (Winsock has codes of its own for them).

namespace velto::test {

// A port bound by another socket (EADDRINUSE, WSAEADDRINUSE).
int AddressInUseError();
// A call on a closed socket (EBADF, WSAENOTSOCK).
int ClosedSocketError();

} // namespace velto::test

#pragma once
// What an open descriptor is, asked of the system: for checking a socket handed in
// from outside (a service manager's) before listening on it, and for naming it.
// Any thread may ask about a descriptor it holds.

#include "net/Endpoint.h"
#include "net/SocketHandle.h"

namespace velto {

// True for a datagram (SOCK_DGRAM) socket; false for any other socket or descriptor.
bool IsDatagramSocket(TSocketHandle fd);
// The address the socket is bound to; empty (AF_UNSPEC) when the system cannot say.
TEndpoint LocalEndpointOf(TSocketHandle fd);

} // namespace velto

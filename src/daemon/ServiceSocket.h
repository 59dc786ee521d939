#pragma once
// The listening socket handed over by a service manager (systemd's socket activation:
// LISTEN_PID names this process, LISTEN_FDS counts the descriptors from 3 on), and
// the check that a descriptor is a bound IPv4 or IPv6 UDP socket. Main thread only, before
// any other thread starts.

#include <cstdint>
#include <string>

#include "net/OwnedSocket.h"

namespace velto::daemon {

// What the environment handed over: nothing (Socket not open, Error ""), a usable
// socket (Socket, owned from now on), or something this daemon cannot listen on (Error
// says what). Refused: the hand-over itself has no meaning on this system (a usage
// error, not a failure to listen).
struct ServiceSocket {
    TOwnedSocket Socket;
    std::string Error;
    bool Refused = false;
};

// Takes the socket that LISTEN_PID/LISTEN_FDS announce, marks it close-on-exec and
// removes the variables, so that nothing started later takes them for its own. On
// Windows, where no service manager hands sockets over, the variables are refused.
ServiceSocket TakeServiceSocket();

// The local address of a bound socket as "a.b.c.d:port" or "[v6]:port"; "" when it
// has none.
std::string LocalEndpointText(TSocketHandle socket);
// "address:port" of the address the daemon was told to listen on ("" is "0.0.0.0"),
// an IPv6 one in brackets: "[::]:69".
std::string ListeningText(const std::string& address, std::uint16_t port);

} // namespace velto::daemon

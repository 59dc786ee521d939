#pragma once
// What the two UDP ceiling tools (udp-pingpong, udp-stream) share: a datagram socket
// bound on 127.0.0.1, a pair of them with the client connected to the server, and
// their command line of "--name value" pairs. Each tool's main thread calls these.

#include <initializer_list>
#include <string_view>

#include <netinet/in.h>

namespace velto::bench {

// A UDP socket, closed on destruction.
class LoopbackSocket {
public:
    LoopbackSocket();
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int Get() const { return fd_; }

    // Binds 127.0.0.1 on a port the system picks and gives that address.
    bool BindLoopback(sockaddr_in& bound);

private:
    int fd_;
};

// Binds both on loopback and connects the client to the server, whose address it
// gives; false (errno set) when a step fails.
bool ConnectLoopbackPair(LoopbackSocket& server, LoopbackSocket& client,
                         sockaddr_in& serverAddress);

// The values a tool's command line may give; each keeps its default unless given.
struct UdpToolOptions {
    long size = 0;        // --size: bytes per datagram
    double seconds = 2.0; // --seconds: how long to measure
    long batch = 1;       // --batch: datagrams per send call
    long fill = 0;        // --fill: datagrams sent into an unread socket
};

// Reads argv as "--name value" pairs, each name one of allowed. The values are read as
// strtol and strtod read them (a leading number, 0 for none); their ranges are the
// tool's to check. False when a name is not allowed or has no value.
bool ParseUdpToolOptions(int argc, char** argv, std::initializer_list<std::string_view> allowed,
                         UdpToolOptions& out);

} // namespace velto::bench

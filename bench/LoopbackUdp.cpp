#include "LoopbackUdp.h"

#include <algorithm>
#include <cstdlib>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velto::bench {

LoopbackSocket::LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

LoopbackSocket::~LoopbackSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LoopbackSocket::BindLoopback(sockaddr_in& bound) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    socklen_t len = sizeof bound;
    return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0;
}

bool ConnectLoopbackPair(LoopbackSocket& server, LoopbackSocket& client,
                         sockaddr_in& serverAddress) {
    sockaddr_in clientAddress{};
    return server.BindLoopback(serverAddress) && client.BindLoopback(clientAddress) &&
           ::connect(client.Get(), reinterpret_cast<sockaddr*>(&serverAddress),
                     sizeof serverAddress) == 0;
}

bool ParseUdpToolOptions(int argc, char** argv, std::initializer_list<std::string_view> allowed,
                         UdpToolOptions& out) {
    if (argc % 2 == 0)
        return false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            return false;
        if (name == "--size")
            out.size = std::strtol(value, nullptr, 10);
        else if (name == "--seconds")
            out.seconds = std::strtod(value, nullptr);
        else if (name == "--batch")
            out.batch = std::strtol(value, nullptr, 10);
        else if (name == "--fill")
            out.fill = std::strtol(value, nullptr, 10);
    }
    return true;
}

} // namespace velto::bench

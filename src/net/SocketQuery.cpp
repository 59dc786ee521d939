#include "net/SocketQuery.h"

namespace velto {

bool IsDatagramSocket(TSocketHandle fd) {
    int type = -1;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0 &&
           type == SOCK_DGRAM;
}

TEndpoint LocalEndpointOf(TSocketHandle fd) {
    TEndpoint local;
    socklen_t length = TEndpoint::Capacity();
    if (::getsockname(fd, local.Room(), &length) != 0)
        return {};
    return local;
}

} // namespace velto

#include "daemon/ServiceSocket.h"

#include "net/Endpoint.h"
#include "net/SocketQuery.h"

namespace velto::daemon {

std::string LocalEndpointText(TSocketHandle socket) {
    return LocalEndpointOf(socket).ToString();
}

std::string ListeningText(const std::string& address, std::uint16_t port) {
    const std::string shown = address.empty() ? "0.0.0.0" : address;
    const TEndpoint literal = TEndpoint::FromLiteral(shown);
    if (literal.Family() == AF_INET6)
        return literal.WithPort(port).ToString();
    return shown + ":" + std::to_string(port);
}

} // namespace velto::daemon

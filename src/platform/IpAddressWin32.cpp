#include "platform/IpAddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace velto {

// inet_pton parses text only and needs no Winsock start-up.
bool IsIpAddressLiteral(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

} // namespace velto

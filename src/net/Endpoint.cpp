#include "net/Endpoint.h"

#include <cstring>

#include <arpa/inet.h>

namespace velto {
namespace {

const sockaddr_in& AsIpv4(const sockaddr_storage& s) {
    return reinterpret_cast<const sockaddr_in&>(s);
}

const sockaddr_in6& AsIpv6(const sockaddr_storage& s) {
    return reinterpret_cast<const sockaddr_in6&>(s);
}

} // namespace

TEndpoint::TEndpoint(const sockaddr_in& address) {
    std::memcpy(&storage_, &address, sizeof address);
}

TEndpoint TEndpoint::Ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return TEndpoint(a);
}

std::uint16_t TEndpoint::Port() const {
    switch (Family()) {
    case AF_INET:
        return ntohs(AsIpv4(storage_).sin_port);
    case AF_INET6:
        return ntohs(AsIpv6(storage_).sin6_port);
    default:
        return 0;
    }
}

std::uint32_t TEndpoint::Ipv4Address() const {
    return Family() == AF_INET ? ntohl(AsIpv4(storage_).sin_addr.s_addr) : 0;
}

std::string TEndpoint::ToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET) {
        ::inet_ntop(AF_INET, &AsIpv4(storage_).sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(Port());
    }
    if (Family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &AsIpv6(storage_).sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(Port());
    }
    return {};
}

bool TEndpoint::operator==(const TEndpoint& other) const {
    if (Family() != other.Family())
        return false;
    switch (Family()) {
    case AF_INET:
        return AsIpv4(storage_).sin_port == AsIpv4(other.storage_).sin_port &&
               AsIpv4(storage_).sin_addr.s_addr == AsIpv4(other.storage_).sin_addr.s_addr;
    case AF_INET6:
        return AsIpv6(storage_).sin6_port == AsIpv6(other.storage_).sin6_port &&
               std::memcmp(&AsIpv6(storage_).sin6_addr, &AsIpv6(other.storage_).sin6_addr,
                           sizeof(in6_addr)) == 0 &&
               AsIpv6(storage_).sin6_scope_id == AsIpv6(other.storage_).sin6_scope_id;
    default:
        return true;
    }
}

socklen_t TEndpoint::Length() const {
    return Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace velto

/*
 * Turns socket addresses into ports, text and other address forms, and compares them. The family
 * in storage_ decides which sockaddr type the bytes are read as, so it is tested before a cast.
 * Ports and IPv4 addresses stay in network order inside: they are swapped only where a number
 * enters or leaves, while the conversions between IPv4 and v4-mapped form copy the bytes as they
 * stand.
 */
#include "net/Endpoint.h"

#include <cstring>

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
    // Fills only the front of storage_; its initializer has already zeroed the rest.
    std::memcpy(&storage_, &address, sizeof address);
}

TEndpoint::TEndpoint(const sockaddr_in6& address) {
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

std::string TEndpoint::AddressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET)
        ::inet_ntop(AF_INET, &AsIpv4(storage_).sin_addr, text, sizeof text);
    else if (Family() == AF_INET6)
        ::inet_ntop(AF_INET6, &AsIpv6(storage_).sin6_addr, text, sizeof text);
    return text;
}

TEndpoint TEndpoint::WithPort(std::uint16_t port) const {
    TEndpoint out = *this;
    // An empty endpoint has no port field to write, so it comes back still empty.
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in&>(out.storage_).sin_port = htons(port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(out.storage_).sin6_port = htons(port);
    return out;
}

TEndpoint TEndpoint::Unmapped() const {
    if (!IsV4Mapped())
        return *this;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = AsIpv6(storage_).sin6_port;
    std::memcpy(&a.sin_addr, &AsIpv6(storage_).sin6_addr.s6_addr[12], sizeof a.sin_addr);
    return TEndpoint(a);
}

TEndpoint TEndpoint::MappedToIpv6() const {
    if (Family() != AF_INET)
        return *this;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = AsIpv4(storage_).sin_port;
    // Bytes 0 to 9 are zero from the initializer; with these two they make the prefix IsV4Mapped
    // looks for.
    a.sin6_addr.s6_addr[10] = 0xFF;
    a.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&a.sin6_addr.s6_addr[12], &AsIpv4(storage_).sin_addr, sizeof(in_addr));
    return TEndpoint(a);
}

TEndpoint TEndpoint::FromLiteral(const std::string& text) {
    sockaddr_in a{};
    if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) == 1) {
        a.sin_family = AF_INET;
        return TEndpoint(a);
    }
    sockaddr_in6 b{};
    if (::inet_pton(AF_INET6, text.c_str(), &b.sin6_addr) == 1) {
        b.sin6_family = AF_INET6;
        return TEndpoint(b);
    }
    return {};
}

bool TEndpoint::EqualsOtherFamily(const TEndpoint& other) const {
    if (Family() != other.Family())
        return false;
    switch (Family()) {
    case AF_INET:
        return AsIpv4(storage_).sin_port == AsIpv4(other.storage_).sin_port &&
               AsIpv4(storage_).sin_addr.s_addr == AsIpv4(other.storage_).sin_addr.s_addr;
    case AF_INET6:
        // The scope id counts too: fe80::1 on interface 2 does not equal fe80::1 on interface 3.
        return AsIpv6(storage_).sin6_port == AsIpv6(other.storage_).sin6_port &&
               std::memcmp(&AsIpv6(storage_).sin6_addr, &AsIpv6(other.storage_).sin6_addr,
                           sizeof(in6_addr)) == 0 &&
               AsIpv6(storage_).sin6_scope_id == AsIpv6(other.storage_).sin6_scope_id;
    default:
        // Reached when both families are the same but neither IPv4 nor IPv6, as with two empty
        // endpoints.
        return true;
    }
}

socklen_t TEndpoint::Length() const {
    return Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace velto

#pragma once
// TEndpoint: one UDP endpoint, an IP address and a port, in the form the socket calls
// take and give. It holds IPv4 endpoints now; its storage has room for an IPv6 one
// (a sockaddr_storage), and every operation below looks at the family first.
// A plain value: copy it freely; any thread may use its own copy.
//
// Of the headers the layers above net/ include, this is the only one that brings in
// the socket headers (net/SocketHeaders.h): they name a peer through TEndpoint alone.

#include <cstdint>
#include <string>

#include "net/SocketHeaders.h"

namespace velto {

class TEndpoint {
public:
    // No address yet (family AF_UNSPEC): equal only to another empty endpoint.
    TEndpoint() = default;
    // Implicit: an IPv4 or IPv6 socket address is an endpoint.
    TEndpoint(const sockaddr_in& address);
    TEndpoint(const sockaddr_in6& address);
    // address and port in host order, e.g. Ipv4(INADDR_LOOPBACK, 69).
    static TEndpoint Ipv4(std::uint32_t address, std::uint16_t port);

    int Family() const { return storage_.ss_family; }
    // Host order; 0 for an empty endpoint.
    std::uint16_t Port() const;
    // The IPv4 address in host order; 0 for any other family.
    std::uint32_t Ipv4Address() const;
    // "a.b.c.d:port" for IPv4, "[address]:port" for IPv6, "" when empty.
    std::string ToString() const;
    // The address alone: "a.b.c.d" or the IPv6 text; "" when empty.
    std::string AddressText() const;
    // The same address with another port.
    TEndpoint WithPort(std::uint16_t port) const;
    // An IPv4 endpoint in IPv6 form (::ffff:a.b.c.d), as a dual-stack socket sees it.
    bool IsV4Mapped() const {
        return Family() == AF_INET6 &&
               IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6&>(storage_).sin6_addr);
    }
    // A v4-mapped endpoint as the plain IPv4 one it stands for; any other unchanged.
    TEndpoint Unmapped() const;
    // A plain IPv4 endpoint in v4-mapped form, for an IPv6 socket; any other unchanged.
    TEndpoint MappedToIpv6() const;
    // An IPv4 or IPv6 literal (no port) as an endpoint with port 0; empty when the text
    // is neither.
    static TEndpoint FromLiteral(const std::string& text);

    // Same family, address and port; padding and any other field do not count.
    // Two IPv4 endpoints, the case of every datagram a transfer takes, are compared
    // here without a call.
    bool operator==(const TEndpoint& other) const {
        if (Family() != AF_INET || other.Family() != AF_INET)
            return EqualsOtherFamily(other);
        const auto& a = reinterpret_cast<const sockaddr_in&>(storage_);
        const auto& b = reinterpret_cast<const sockaddr_in&>(other.storage_);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }

    // For sendto and bind: the address and its length (that of the family's form;
    // the IPv4 form's for an empty endpoint, which the system refuses).
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t Length() const;
    // For recvfrom and getsockname: the room to fill, Capacity() bytes long.
    sockaddr* Room() { return reinterpret_cast<sockaddr*>(&storage_); }
    static constexpr socklen_t Capacity() { return sizeof(sockaddr_storage); }

private:
    // operator== for any pair that is not two IPv4 endpoints.
    bool EqualsOtherFamily(const TEndpoint& other) const;

    sockaddr_storage storage_{};
};

} // namespace velto

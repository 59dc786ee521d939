// TBaseUdpSocket's parts of its own on Linux: the options, recvmsg with the kernel's
// destination and arrival stamp, sendmsg with a chosen source, MSG_DONTWAIT sends and
// receives bounded by the socket's own time-out.
#include "net/BaseUdpSocket.h"

#include <cerrno>
#include <cstring>

#include <linux/sockios.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

namespace velto {
namespace {

// The kernel's arrival stamp of the datagram a recvmsg read, in nanoseconds since the
// epoch; 0 when it carries none.
std::int64_t ArrivalOf(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        }
    }
    return 0;
}

// The destination address a recvmsg reported, in IPv4 form when it is one.
TEndpoint DestinationOf(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr = info.ipi_addr;
            return TEndpoint(a);
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = info.ipi6_addr;
            // A link-local address means nothing without its interface.
            if (IN6_IS_ADDR_LINKLOCAL(&a.sin6_addr))
                a.sin6_scope_id = info.ipi6_ifindex;
            return TEndpoint(a).Unmapped();
        }
    }
    return {};
}

} // namespace

TSocketHandle TBaseUdpSocket::NewSocket(int family) const {
    return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

int TBaseUdpSocket::FamilyOf(TSocketHandle fd) {
    int family = AF_INET;
    socklen_t length = sizeof family;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0)
        return AF_INET;
    return family;
}

bool TBaseUdpSocket::ServicePort(const std::string& name, std::uint16_t& port) {
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (::getservbyname_r(name.c_str(), nullptr, &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr)
        return false;
    port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return true;
}

bool TBaseUdpSocket::Configure(TSocketHandle fd) const {
    // Each option only after the previous one was set; a false switch is left alone.
    if (ReuseAddress && !sock::SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1))
        return false;
    if (TxBroadcast && !sock::SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1))
        return false;
    if (!sock::SetIntOption(fd, IPPROTO_IP, IP_TTL, ttl_))
        return false;
    if (ReceiveBufferBytes > 0)
        sock::RaiseReceiveBuffer(fd, ReceiveBufferBytes);
    if (family_ == AF_INET6 && !sock::SetIntOption(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl_))
        return false;
    if (ReceiveTimestamps && !sock::SetIntOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1))
        return false;
    if (KeepArrival && !ReceiveTimestamps) {
        // The first ask for the stamp finds none (nothing read yet) and has the kernel
        // keep the stamp of every datagram read from now on.
        timespec stamp{};
        if (::ioctl(fd, SIOCGSTAMPNS, &stamp) != 0 && errno != ENOENT)
            return false;
    }
    if (!ReceiveDestination)
        return true;
    // An IPv6 socket is asked both ways: IPv4 clients of a dual-stack socket report
    // their destination through either, depending on the kernel.
    if (family_ == AF_INET6 && !sock::SetIntOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1))
        return false;
    return sock::SetIntOption(fd, IPPROTO_IP, IP_PKTINFO, 1) || family_ == AF_INET6;
}

int TBaseUdpSocket::SendFrom(const void* data, int length, const TEndpoint& to,
                             const TEndpoint& from, int timeoutMs) {
    if (from.Family() != AF_INET && from.Family() != AF_INET6)
        return SendTo(data, length, to, timeoutMs);
    if (!WaitForWrite(timeoutMs))
        return 0;
    TEndpoint target = ForFamily(to);
    iovec part{const_cast<void*>(data), length < 0 ? 0 : static_cast<std::size_t>(length)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(target.Address());
    message.msg_namelen = target.Length();
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    const TEndpoint source = family_ == AF_INET6 ? from.MappedToIpv6() : from.Unmapped();
    if (source.Family() == AF_INET) {
        in_pktinfo info{};
        info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(source.Address())->sin_addr;
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        message.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
        in6_pktinfo info{};
        const auto* address = reinterpret_cast<const sockaddr_in6*>(source.Address());
        info.ipi6_addr = address->sin6_addr;
        info.ipi6_ifindex = address->sin6_scope_id;
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        message.msg_controllen = CMSG_SPACE(sizeof info);
    }
    return static_cast<int>(::sendmsg(handle_, &message, 0));
}

ssize_t TBaseUdpSocket::ReceiveOne(TSocketHandle fd, void* buffer, int bufferSize, int flags,
                                   TEndpoint& from) {
    // MSG_TRUNC: the datagram's real length, so that one too long is recognised.
    flags |= MSG_TRUNC;
    const std::size_t size = bufferSize < 0 ? 0 : static_cast<std::size_t>(bufferSize);
    ssize_t received = 0;
    if (!ReceiveDestination && !ReceiveTimestamps) {
        socklen_t length = TEndpoint::Capacity();
        received = ::recvfrom(fd, buffer, size, flags, from.Room(), &length);
    } else {
        // One recvmsg reads the datagram with what the kernel tells about it: its
        // destination address and its arrival stamp, as asked for at Open.
        iovec part{buffer, size};
        alignas(
            cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo)) +
                                  CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = from.Room();
        message.msg_namelen = TEndpoint::Capacity();
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        received = ::recvmsg(fd, &message, flags);
        if (ReceiveDestination)
            lastDestination_ = received >= 0 ? DestinationOf(message) : TEndpoint();
        if (ReceiveTimestamps && received >= 0)
            lastArrival_ = ArrivalOf(message);
    }
    if (received >= 0 && from.IsV4Mapped())
        from = from.Unmapped();
    return received;
}

std::int64_t TBaseUdpSocket::LastArrival() const {
    if (ReceiveTimestamps || !KeepArrival || !active_)
        return lastArrival_;
    timespec stamp{};
    if (::ioctl(handle_, SIOCGSTAMPNS, &stamp) != 0)
        return 0;
    return static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
}

int TBaseUdpSocket::ReceiveWithin(void* buffer, int bufferSize, TEndpoint& from, int timeoutMs) {
    if (!active_) {
        errno = EBADF;
        return -1;
    }
    const int fd = handle_;
    if (timeoutMs > 0 && timeoutMs != receiveTimeoutMs_) {
        const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
            return -1;
        receiveTimeoutMs_ = timeoutMs;
    }
    const int flags = timeoutMs > 0 ? 0 : MSG_DONTWAIT;
    for (;;) {
        const ssize_t received = ReceiveOne(fd, buffer, bufferSize, flags, from);
        if (received >= 0)
            return received > bufferSize ? -1 : static_cast<int>(received);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kTimedOut;
        // A signal that ends the wait early starts another one rather than pass for
        // an error.
        if (errno != EINTR)
            return -1;
    }
}

int TBaseUdpSocket::SendNow(const void* data, int length, const TEndpoint& to) {
    if (!active_) {
        errno = EBADF;
        return -1;
    }
    const std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    // Sent as it is unless an IPv6 socket needs the IPv4 endpoint mapped: no copy of
    // the endpoint per datagram.
    ssize_t sent;
    if (family_ == AF_INET6 && to.Family() == AF_INET) {
        const TEndpoint target = to.MappedToIpv6();
        sent = ::sendto(handle_, data, size, MSG_DONTWAIT, target.Address(), target.Length());
    } else {
        sent = ::sendto(handle_, data, size, MSG_DONTWAIT, to.Address(), to.Length());
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return kWouldBlock;
    return static_cast<int>(sent);
}

} // namespace velto

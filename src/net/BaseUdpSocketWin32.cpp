// TBaseUdpSocket's parts of its own on Windows. Every socket is non-blocking, as
// Winsock has no per-call "do not wait" flag: a send that must not wait fails with
// WSAEWOULDBLOCK, and every wait is a WSAPoll in milliseconds (a receive time-out set
// with SO_RCVTIMEO would leave the socket in an undefined state when it expires).
// The destination of a datagram comes through WSARecvMsg, a chosen source goes out
// through WSASendMsg; the kernel keeps no arrival stamp, so the clock gives one bound
// or the other (see LastArrival).
#include "net/BaseUdpSocket.h"

#include <cstring>
#include <mutex>

#include "platform/Clock.h"

namespace velto {
namespace {

// WSARecvMsg is reached through a pointer the socket provider hands out; it is the
// same for every UDP socket of the process, so it is asked for once. Null when the
// provider has none.
LPFN_WSARECVMSG RecvMsgFunction(TSocketHandle fd) {
    static LPFN_WSARECVMSG function = nullptr;
    static std::once_flag once;
    std::call_once(once, [fd] {
        GUID id = WSAID_WSARECVMSG;
        DWORD bytes = 0;
        if (::WSAIoctl(fd, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                       sizeof function, &bytes, nullptr, nullptr) != 0)
            function = nullptr;
    });
    return function;
}

// The destination address WSARecvMsg reported, in IPv4 form when it is one.
TEndpoint DestinationOf(WSAMSG& message) {
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
         c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info{};
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr = info.ipi_addr;
            return TEndpoint(a);
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            IN6_PKTINFO info{};
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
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
    if (!sock::Start())
        return kNoSocket;
    TOwnedSocket fd(
        ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!fd.IsOpen())
        return kNoSocket;
    // Without it, another program could bind the same port with SO_REUSEADDR and take
    // this one's datagrams. It has to be set before bind; it excludes SO_REUSEADDR.
    if (!ReuseAddress && !sock::SetIntOption(fd.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1)) {
        const int error = sock::LastError();
        fd.Close();
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return fd.Release();
}

int TBaseUdpSocket::FamilyOf(TSocketHandle fd) {
    TEndpoint local;
    socklen_t length = TEndpoint::Capacity();
    if (::getsockname(fd, local.Room(), &length) != 0 || local.Family() != AF_INET6)
        return AF_INET;
    return AF_INET6;
}

bool TBaseUdpSocket::ServicePort(const std::string& name, std::uint16_t& port) {
    // Winsock keeps the answer in storage of the calling thread.
    if (!sock::Start())
        return false;
    const servent* found = ::getservbyname(name.c_str(), nullptr);
    if (found == nullptr)
        return false;
    port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return true;
}

bool TBaseUdpSocket::Configure(TSocketHandle fd) const {
    // Each option only after the previous one was set; a false switch is left alone.
    u_long nonBlocking = 1;
    if (::ioctlsocket(fd, FIONBIO, &nonBlocking) != 0)
        return false;
    // An ICMP "port unreachable" from a peer that has gone would otherwise fail the
    // next receive with WSAECONNRESET, and a listening socket would stop serving.
    BOOL reportReset = FALSE;
    DWORD bytes = 0;
    if (::WSAIoctl(fd, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &bytes,
                   nullptr, nullptr) != 0)
        return false;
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
    if (!ReceiveDestination)
        return true;
    if (RecvMsgFunction(fd) == nullptr) {
        ::WSASetLastError(WSAEOPNOTSUPP);
        return false;
    }
    // A dual-stack socket reports the destination of an IPv4 client as IP_PKTINFO.
    if (family_ == AF_INET6 && !sock::SetIntOption(fd, IPPROTO_IPV6, IPV6_PKTINFO, 1))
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
    WSABUF part{static_cast<ULONG>(length < 0 ? 0 : length),
                const_cast<char*>(static_cast<const char*>(data))};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO))] = {};
    WSAMSG message{};
    message.name = const_cast<sockaddr*>(target.Address());
    message.namelen = target.Length();
    message.lpBuffers = &part;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    auto* c = reinterpret_cast<WSACMSGHDR*>(control);
    const TEndpoint source = family_ == AF_INET6 ? from.MappedToIpv6() : from.Unmapped();
    if (source.Family() == AF_INET) {
        IN_PKTINFO info{};
        info.ipi_addr = reinterpret_cast<const sockaddr_in*>(source.Address())->sin_addr;
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = WSA_CMSG_LEN(sizeof info);
        std::memcpy(WSA_CMSG_DATA(c), &info, sizeof info);
        message.Control.len = WSA_CMSG_SPACE(sizeof info);
    } else {
        IN6_PKTINFO info{};
        const auto* address = reinterpret_cast<const sockaddr_in6*>(source.Address());
        info.ipi6_addr = address->sin6_addr;
        info.ipi6_ifindex = address->sin6_scope_id;
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = WSA_CMSG_LEN(sizeof info);
        std::memcpy(WSA_CMSG_DATA(c), &info, sizeof info);
        message.Control.len = WSA_CMSG_SPACE(sizeof info);
    }
    DWORD sent = 0;
    if (::WSASendMsg(handle_, &message, 0, &sent, nullptr, nullptr) != 0)
        return -1;
    return static_cast<int>(sent);
}

ssize_t TBaseUdpSocket::ReceiveOne(TSocketHandle fd, void* buffer, int bufferSize, int flags,
                                   TEndpoint& from) {
    // A datagram longer than the buffer fails with WSAEMSGSIZE (and is dropped): -1.
    int received = -1;
    if (!ReceiveDestination) {
        socklen_t length = TEndpoint::Capacity();
        received = ::recvfrom(fd, static_cast<char*>(buffer), bufferSize < 0 ? 0 : bufferSize,
                              flags, from.Room(), &length);
    } else {
        WSABUF part{static_cast<ULONG>(bufferSize < 0 ? 0 : bufferSize),
                    static_cast<char*>(buffer)};
        alignas(WSACMSGHDR) char
            control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO)) + WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
        WSAMSG message{};
        message.name = from.Room();
        message.namelen = TEndpoint::Capacity();
        message.lpBuffers = &part;
        message.dwBufferCount = 1;
        message.Control.buf = control;
        message.Control.len = sizeof control;
        message.dwFlags = static_cast<DWORD>(flags);
        DWORD length = 0;
        if (RecvMsgFunction(fd)(fd, &message, &length, nullptr, nullptr) == 0)
            received = static_cast<int>(length);
        lastDestination_ = received >= 0 ? DestinationOf(message) : TEndpoint();
    }
    if (received < 0)
        return -1;
    if (ReceiveTimestamps)
        lastArrival_ = RealTimeNs();
    else if (KeepArrival)
        lastArrival_ = quietSince_;
    if (from.IsV4Mapped())
        from = from.Unmapped();
    return received;
}

std::int64_t TBaseUdpSocket::LastArrival() const {
    return lastArrival_;
}

int TBaseUdpSocket::ReceiveWithin(void* buffer, int bufferSize, TEndpoint& from, int timeoutMs) {
    if (!active_) {
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const TSocketHandle fd = handle_;
    // A KeepArrival socket looks for a queued datagram before it waits: one that comes
    // during the wait then came after the clock read before that look.
    if (KeepArrival && !ReceiveTimestamps) {
        const std::int64_t before = RealTimeNs();
        const ssize_t queued = ReceiveOne(fd, buffer, bufferSize, 0, from);
        if (queued >= 0)
            return queued > bufferSize ? -1 : static_cast<int>(queued);
        if (sock::LastError() != WSAEWOULDBLOCK)
            return -1;
        quietSince_ = before;
        if (timeoutMs <= 0)
            return kTimedOut;
    }
    if (timeoutMs > 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = sock::Poll(&p, 1, timeoutMs);
        if (ready == 0)
            return kTimedOut;
        if (ready < 0)
            return -1;
    }
    const ssize_t received = ReceiveOne(fd, buffer, bufferSize, 0, from);
    if (received >= 0)
        return received > bufferSize ? -1 : static_cast<int>(received);
    return sock::LastError() == WSAEWOULDBLOCK ? kTimedOut : -1;
}

int TBaseUdpSocket::SendNow(const void* data, int length, const TEndpoint& to) {
    if (!active_) {
        ::WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    const int size = length < 0 ? 0 : length;
    int sent;
    if (family_ == AF_INET6 && to.Family() == AF_INET) {
        const TEndpoint target = to.MappedToIpv6();
        sent = ::sendto(handle_, bytes, size, 0, target.Address(), target.Length());
    } else {
        sent = ::sendto(handle_, bytes, size, 0, to.Address(), to.Length());
    }
    if (sent < 0 && sock::LastError() == WSAEWOULDBLOCK)
        return kWouldBlock;
    return sent;
}

} // namespace velto

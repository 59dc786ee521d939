#include "net/BaseUdpSocket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace velto {
namespace {

constexpr socklen_t kAddressLength = sizeof(sockaddr_in);

// The whole text as a decimal int with an optional sign (no blanks, no hexadecimal);
// anything else, or a value outside int, throws std::invalid_argument with the
// message of a failed string-to-integer conversion.
int ParseWholeDecimalOrThrow(const std::string& text) {
    const auto invalid = [&] {
        return std::invalid_argument("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        throw invalid();
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw invalid();
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            throw invalid();
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        throw invalid();
    return static_cast<int>(value);
}

// Waits for one poll event; a negative time-out waits without limit. A signal does
// not end the wait early: poll is called again with the time that is left.
bool PollFor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int left = timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, left);
        if (rc > 0)
            return (p.revents & (events | POLLERR | POLLHUP)) != 0;
        if (rc == 0 || errno != EINTR)
            return false;
        if (timeoutMs >= 0) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
    }
}

bool SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

int SocketFamily(int fd) {
    int family = AF_INET;
    socklen_t length = sizeof family;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0)
        return AF_INET;
    return family;
}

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

TBaseUdpSocket::~TBaseUdpSocket() {
    Close();
}

std::string TBaseUdpSocket::ResolveHostAddress(const std::string& host) {
    if (host.empty())
        return "0.0.0.0";
    if (host[0] >= '0' && host[0] <= '9')
        return ::inet_addr(host.c_str()) == INADDR_NONE ? std::string() : host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0)
        return {};
    const AddrInfoPtr found(answer, &::freeaddrinfo);
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

std::uint16_t TBaseUdpSocket::ResolvePort(const std::string& port) {
    if (port.empty())
        return 0;
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (::getservbyname_r(port.c_str(), nullptr, &entry, scratch, sizeof scratch, &found) == 0 &&
        found != nullptr)
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    return static_cast<std::uint16_t>(ParseWholeDecimalOrThrow(port) & 0xFFFF);
}

void TBaseUdpSocket::SetActive(bool value) {
    if (value == active_)
        return;
    if (value)
        Open();
    else
        Close();
}

void TBaseUdpSocket::Open() {
    if (active_)
        return;
    const int family = BindEndpoint.Family() == AF_INET6 ? AF_INET6 : AF_INET;
    fs::File fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd.IsOpen()) {
        openError_ = errno;
        return;
    }
    family_ = family;
    openError_ = EINVAL; // stays when ResolvePort throws
    if (!ConfigureAndBind(fd.Fd())) {
        openError_ = errno;
        return;
    }
    openError_ = 0;
    receiveTimeoutMs_ = 0;
    handle_ = fd.Release();
    active_ = true;
}

bool TBaseUdpSocket::Adopt(TSocketHandle fd) {
    fs::File guard(fd);
    if (active_)
        return false;
    family_ = SocketFamily(fd);
    if (!Configure(fd)) {
        openError_ = errno;
        return false;
    }
    openError_ = 0;
    receiveTimeoutMs_ = 0;
    handle_ = guard.Release();
    active_ = true;
    return true;
}

TSocketHandle TBaseUdpSocket::Release() {
    if (!active_)
        return kNoSocket;
    active_ = false;
    return handle_.exchange(-1);
}

bool TBaseUdpSocket::Configure(int fd) const {
    // Each option only after the previous one was set; a false switch is left alone.
    if (ReuseAddress && !SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1))
        return false;
    if (TxBroadcast && !SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1))
        return false;
    if (!SetIntOption(fd, IPPROTO_IP, IP_TTL, ttl_))
        return false;
    if (family_ == AF_INET6 && !SetIntOption(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl_))
        return false;
    if (ReceiveTimestamps && !SetIntOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1))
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
    if (family_ == AF_INET6 && !SetIntOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1))
        return false;
    return SetIntOption(fd, IPPROTO_IP, IP_PKTINFO, 1) || family_ == AF_INET6;
}

bool TBaseUdpSocket::ConfigureAndBind(int fd) const {
    if (!Configure(fd))
        return false;
    if (BindEndpoint.Family() == AF_INET6) {
        // The any-address takes both families; a given address only its own.
        const bool any = BindEndpoint.AddressText() == "::";
        if (!SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, any ? 0 : 1))
            return false;
        const TEndpoint local =
            BindEndpoint.WithPort(LocalPort.empty() ? 0 : ResolvePort(LocalPort));
        return ::bind(fd, local.Address(), local.Length()) == 0;
    }
    if (BindEndpoint.Family() == AF_INET) {
        const TEndpoint local =
            BindEndpoint.WithPort(LocalPort.empty() ? 0 : ResolvePort(LocalPort));
        return ::bind(fd, local.Address(), local.Length()) == 0;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = BindAddress;
    local.sin_port = htons(LocalPort.empty() ? 0 : ResolvePort(LocalPort));
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), kAddressLength) == 0;
}

void TBaseUdpSocket::Close() {
    if (!active_)
        return;
    active_ = false;
    ::close(handle_.exchange(-1));
}

bool TBaseUdpSocket::WaitForRead(int timeoutMs) {
    return active_ && PollFor(handle_, POLLIN, timeoutMs);
}

bool TBaseUdpSocket::WaitForWrite(int timeoutMs) {
    return active_ && PollFor(handle_, POLLOUT, timeoutMs);
}

int TBaseUdpSocket::ReceiveFrom(void* buffer, int bufferSize, TEndpoint& from, int timeoutMs) {
    if (!WaitForRead(timeoutMs))
        return 0;
    // MSG_TRUNC makes recvfrom report the datagram's real length, so one that did not
    // fit is recognised and dropped instead of being passed on cut short.
    const ssize_t received = ReceiveOne(handle_, buffer, bufferSize, MSG_TRUNC, from);
    if (received > bufferSize)
        return -1;
    return static_cast<int>(received);
}

int TBaseUdpSocket::SendTo(const void* data, int length, const TEndpoint& to, int timeoutMs) {
    if (!WaitForWrite(timeoutMs))
        return 0;
    const TEndpoint target = ForFamily(to);
    return static_cast<int>(::sendto(handle_, data,
                                     length < 0 ? 0 : static_cast<std::size_t>(length), 0,
                                     target.Address(), target.Length()));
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

ssize_t TBaseUdpSocket::ReceiveOne(int fd, void* buffer, int bufferSize, int flags,
                                   TEndpoint& from) {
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

TEndpoint TBaseUdpSocket::ForFamily(const TEndpoint& to) const {
    return family_ == AF_INET6 ? to.MappedToIpv6() : to;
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
    const int flags = MSG_TRUNC | (timeoutMs > 0 ? 0 : MSG_DONTWAIT);
    for (;;) {
        // MSG_TRUNC: the datagram's real length, so that one too long is recognised.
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

void TBaseUdpSocket::SetAdapterAddress(const std::string& address) {
    // An IPv6 literal is bound as it is; everything else takes the IPv4 path (and a
    // text with ":" that is no IPv6 address binds nothing).
    if (address.find(':') != std::string::npos) {
        BindEndpoint = TEndpoint::FromLiteral(address);
        BindAddress = INADDR_NONE;
        return;
    }
    BindEndpoint = TEndpoint();
    BindAddress = ::inet_addr(ResolveHostAddress(address).c_str());
}

void TBaseUdpSocket::SetTTL(int ttl) {
    ttl_ = ClampTtl(ttl);
}

std::uint16_t TBaseUdpSocket::BoundPort() const {
    if (!active_)
        return 0;
    TEndpoint local;
    socklen_t length = TEndpoint::Capacity();
    if (::getsockname(handle_, local.Room(), &length) != 0)
        return 0;
    return local.Port();
}

} // namespace velto

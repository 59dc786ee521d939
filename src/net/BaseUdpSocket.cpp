#include "net/BaseUdpSocket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace velto {
namespace {

constexpr socklen_t kAddressLength = sizeof(sockaddr_in);

// Whole-text decimal conversion with an optional sign; anything else is refused with
// the message of a failed string-to-integer conversion.
int StrToInt(const std::string& text) {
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

// Closes a descriptor on every way out unless it has been kept.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return fd_; }
    int Keep() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// One recvfrom; with arrival given, a recvmsg that also reads the kernel's arrival
// stamp of the datagram (0 when it carries none).
ssize_t ReceiveOne(int fd, void* buffer, std::size_t size, int flags, TEndpoint& from,
                   std::int64_t* arrival) {
    if (!arrival) {
        socklen_t length = TEndpoint::Capacity();
        return ::recvfrom(fd, buffer, size, flags, from.Room(), &length);
    }
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = from.Room();
    message.msg_namelen = TEndpoint::Capacity();
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(fd, &message, flags);
    *arrival = 0;
    if (received < 0)
        return received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            *arrival = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        }
    }
    return received;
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
    return static_cast<std::uint16_t>(StrToInt(port) & 0xFFFF);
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
    FdGuard fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (fd.Get() < 0) {
        openError_ = errno;
        return;
    }
    openError_ = EINVAL; // stays when ResolvePort throws
    if (!ConfigureAndBind(fd.Get())) {
        openError_ = errno;
        return;
    }
    openError_ = 0;
    receiveTimeoutMs_ = 0;
    handle_ = fd.Keep();
    active_ = true;
}

bool TBaseUdpSocket::Adopt(int fd) {
    FdGuard guard(fd);
    if (active_)
        return false;
    if (!Configure(fd)) {
        openError_ = errno;
        return false;
    }
    openError_ = 0;
    receiveTimeoutMs_ = 0;
    handle_ = guard.Keep();
    active_ = true;
    return true;
}

int TBaseUdpSocket::Release() {
    if (!active_)
        return -1;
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
    return !ReceiveTimestamps || SetIntOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
}

bool TBaseUdpSocket::ConfigureAndBind(int fd) const {
    if (!Configure(fd))
        return false;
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
    const ssize_t received =
        ReceiveOne(handle_, buffer, bufferSize < 0 ? 0 : static_cast<std::size_t>(bufferSize),
                   MSG_TRUNC, from, ReceiveTimestamps ? &lastArrival_ : nullptr);
    if (received > bufferSize)
        return -1;
    return static_cast<int>(received);
}

int TBaseUdpSocket::SendTo(const void* data, int length, const TEndpoint& to, int timeoutMs) {
    if (!WaitForWrite(timeoutMs))
        return 0;
    return static_cast<int>(::sendto(handle_, data,
                                     length < 0 ? 0 : static_cast<std::size_t>(length), 0,
                                     to.Address(), to.Length()));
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
        const ssize_t received =
            ReceiveOne(fd, buffer, bufferSize < 0 ? 0 : static_cast<std::size_t>(bufferSize), flags,
                       from, ReceiveTimestamps ? &lastArrival_ : nullptr);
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
    return static_cast<int>(::sendto(handle_, data,
                                     length < 0 ? 0 : static_cast<std::size_t>(length),
                                     MSG_DONTWAIT, to.Address(), to.Length()));
}

void TBaseUdpSocket::SetAdapterAddress(const std::string& address) {
    BindAddress = ::inet_addr(ResolveHostAddress(address).c_str());
}

void TBaseUdpSocket::SetTTL(int ttl) {
    ttl_ = ttl < 0 ? 0 : (ttl > 255 ? 255 : ttl);
}

std::uint16_t TBaseUdpSocket::BoundPort() const {
    if (!active_)
        return 0;
    sockaddr_in local{};
    socklen_t length = kAddressLength;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

} // namespace velto

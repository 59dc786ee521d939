// What TBaseUdpSocket does alike on every system: names and ports, opening, binding
// and closing, the waits and the plain sends and receives. The system's own parts
// (options, the receive with its destination and stamp, the sends that must not
// wait) are in BaseUdpSocketPosix.cpp and BaseUdpSocketWin32.cpp.
#include "net/BaseUdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/Clock.h"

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
bool PollFor(TSocketHandle fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int left = timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = sock::Poll(&p, 1, left);
        if (rc > 0)
            return (p.revents & (events | POLLERR | POLLHUP)) != 0;
        if (rc == 0 || sock::LastError() != EINTR)
            return false;
        if (timeoutMs >= 0) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
    }
}

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

} // namespace

TBaseUdpSocket::~TBaseUdpSocket() {
    Close();
}

std::string TBaseUdpSocket::ResolveHostAddress(const std::string& host) {
    if (host.empty())
        return "0.0.0.0";
    if (host[0] >= '0' && host[0] <= '9')
        return ::inet_addr(host.c_str()) == INADDR_NONE ? std::string() : host;
    if (!sock::Start())
        return {};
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
    // A number needs no look-up in the services list (no service is named by digits):
    // every transfer's socket opens on "0", and reading that list costs a file's open.
    const bool digits =
        std::all_of(port.begin(), port.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    std::uint16_t found = 0;
    if (!digits && ServicePort(port, found))
        return found;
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
    quietSince_ = RealTimeNs();
    TOwnedSocket fd(NewSocket(family));
    if (!fd.IsOpen()) {
        openError_ = sock::LastError();
        return;
    }
    family_ = family;
    openError_ = EINVAL; // stays when ResolvePort throws
    if (!ConfigureAndBind(fd.Get())) {
        openError_ = sock::LastError();
        return;
    }
    openError_ = 0;
    receiveTimeoutMs_ = 0;
    handle_ = fd.Release();
    active_ = true;
}

bool TBaseUdpSocket::Adopt(TSocketHandle fd) {
    TOwnedSocket guard(fd);
    if (active_)
        return false;
    family_ = FamilyOf(fd);
    // What came before it was handed over is not from a client of this socket's.
    quietSince_ = RealTimeNs();
    if (!Configure(fd)) {
        openError_ = sock::LastError();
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
    return handle_.exchange(kNoSocket);
}

bool TBaseUdpSocket::ConfigureAndBind(TSocketHandle fd) const {
    if (!Configure(fd))
        return false;
    if (BindEndpoint.Family() == AF_INET6) {
        // The any-address takes both families; a given address only its own.
        const bool any = BindEndpoint.AddressText() == "::";
        if (!sock::SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, any ? 0 : 1))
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
    sock::Close(handle_.exchange(kNoSocket));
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
    // A datagram that did not fit is recognised and dropped instead of being passed on
    // cut short.
    const ssize_t received = ReceiveOne(handle_, buffer, bufferSize, 0, from);
    if (received > bufferSize)
        return -1;
    return static_cast<int>(received);
}

int TBaseUdpSocket::SendTo(const void* data, int length, const TEndpoint& to, int timeoutMs) {
    if (!WaitForWrite(timeoutMs))
        return 0;
    const TEndpoint target = ForFamily(to);
    return static_cast<int>(::sendto(handle_, static_cast<const char*>(data),
                                     length < 0 ? 0 : length, 0, target.Address(),
                                     target.Length()));
}

TEndpoint TBaseUdpSocket::ForFamily(const TEndpoint& to) const {
    return family_ == AF_INET6 ? to.MappedToIpv6() : to;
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

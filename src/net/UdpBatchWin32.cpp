// Winsock has no call that sends several datagrams at once: one WSASendTo each, on the
// socket that never waits (see BaseUdpSocketWin32.cpp), stopping at the first refusal.
#include "net/UdpBatch.h"

#include <vector>

namespace velto {

struct TUdpBatch::TMessages {
    std::vector<WSABUF> parts;
};

TUdpBatch::TUdpBatch(std::size_t capacity)
    : messages_(std::make_unique<TMessages>()), capacity_(capacity) {
    messages_->parts.resize(capacity);
}

TUdpBatch::~TUdpBatch() = default;

bool TUdpBatch::Add(const void* data, std::size_t length) {
    if (count_ >= capacity_)
        return false;
    messages_->parts[count_] =
        WSABUF{static_cast<ULONG>(length), const_cast<char*>(static_cast<const char*>(data))};
    ++count_;
    return true;
}

int TUdpBatch::SendFrom(const TBaseUdpSocket& socket, const TEndpoint& to, std::size_t first) {
    if (first >= count_)
        return 0;
    if (!socket.Active())
        return -1;
    const TEndpoint target =
        socket.Family() == AF_INET6 && to.Family() == AF_INET ? to.MappedToIpv6() : to;
    int count = 0;
    for (std::size_t k = first; k < count_; ++k) {
        DWORD sent = 0;
        if (::WSASendTo(socket.Handle(), &messages_->parts[k], 1, &sent, 0, target.Address(),
                        target.Length(), nullptr, nullptr) != 0) {
            if (count > 0)
                return count;
            return sock::LastError() == WSAEWOULDBLOCK ? TBaseUdpSocket::kWouldBlock : -1;
        }
        ++count;
    }
    return count;
}

} // namespace velto

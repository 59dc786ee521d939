#include "net/UdpBatch.h"

#include <cerrno>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

namespace velto {

struct TUdpBatch::TMessages {
    std::vector<iovec> parts;
    std::vector<mmsghdr> headers;
};

TUdpBatch::TUdpBatch(std::size_t capacity)
    : messages_(std::make_unique<TMessages>()), capacity_(capacity) {
    messages_->parts.resize(capacity);
    messages_->headers.resize(capacity);
}

TUdpBatch::~TUdpBatch() = default;

bool TUdpBatch::Add(const void* data, std::size_t length) {
    if (count_ >= capacity_)
        return false;
    messages_->parts[count_] = iovec{const_cast<void*>(data), length};
    ++count_;
    return true;
}

namespace {

int Refused() {
    return errno == EAGAIN || errno == EWOULDBLOCK ? TBaseUdpSocket::kWouldBlock : -1;
}

} // namespace

int TUdpBatch::SendFrom(const TBaseUdpSocket& socket, const TEndpoint& to, std::size_t first) {
    if (first >= count_)
        return 0;
    if (!socket.Active())
        return -1;
    const int fd = socket.Handle();
    const std::size_t n = count_ - first;
    std::vector<mmsghdr>& messages = messages_->headers;
    for (std::size_t k = 0; k < n; ++k) {
        msghdr& h = messages[k].msg_hdr;
        h = msghdr{};
        h.msg_name = const_cast<sockaddr*>(to.Address());
        h.msg_namelen = to.Length();
        h.msg_iov = &messages_->parts[first + k];
        h.msg_iovlen = 1;
    }
    int sent;
    do {
        sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return sent;
    if (errno != ENOSYS)
        return Refused();
    // A kernel without sendmmsg: one call per datagram, stopping at the first refusal.
    int count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        ssize_t r;
        do {
            r = ::sendmsg(fd, &messages[k].msg_hdr, MSG_DONTWAIT);
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return count > 0 ? count : Refused();
        ++count;
    }
    return count;
}

} // namespace velto

#pragma once
// TUdpBatch: several datagrams to one peer sent with as few system calls as the kernel
// allows (sendmmsg on Linux, one sendto each where it is missing). The descriptors are
// taken once, so that sending a batch allocates nothing. Used by one thread.

#include <cstddef>
#include <memory>
#include <vector>

#include <sys/uio.h>

#include "net/Endpoint.h"

namespace velto {

class TUdpBatch {
public:
    explicit TUdpBatch(std::size_t capacity);
    ~TUdpBatch();
    TUdpBatch(const TUdpBatch&) = delete;
    TUdpBatch& operator=(const TUdpBatch&) = delete;

    void Clear() { count_ = 0; }
    // Adds one datagram (its bytes must stay in place until sent); false when full.
    bool Add(const void* data, std::size_t length);
    std::size_t Count() const { return count_; }

    // Sends the datagrams from index first on to the peer without waiting for room:
    // how many went out (from first on), or -1 with errno set when none did (EAGAIN
    // when the send buffer is full).
    int SendFrom(int fd, const TEndpoint& to, std::size_t first);

private:
    // The system's message headers, one per datagram (kept out of this header).
    struct TMessages;

    std::vector<iovec> parts_;
    std::unique_ptr<TMessages> messages_;
    std::size_t count_ = 0;
};

} // namespace velto

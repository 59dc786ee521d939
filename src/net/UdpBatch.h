#pragma once
// TUdpBatch: several datagrams to one peer sent with as few system calls as the kernel
// allows (sendmmsg on Linux, one sendto each where it is missing). The descriptors are
// taken once, so that sending a batch allocates nothing. Used by one thread.

#include <cstddef>
#include <memory>

#include "net/BaseUdpSocket.h"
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

    // Sends the datagrams from index first on to the peer through the socket without
    // waiting for room: how many went out (from first on); when none did,
    // TBaseUdpSocket::kWouldBlock for a full send buffer, -1 for any other failure.
    int SendFrom(const TBaseUdpSocket& socket, const TEndpoint& to, std::size_t first);

private:
    // The system's message headers and buffer parts, one each per datagram (kept out
    // of this header).
    struct TMessages;

    std::unique_ptr<TMessages> messages_;
    std::size_t capacity_;
    std::size_t count_ = 0;
};

} // namespace velto

#pragma once
// TUdpTransferLink: the transfer link over a real UDP socket, to the client's endpoint.
// The socket and the transfer's state stay the caller's and outlive the link. One
// thread.

#include <memory>

#include "net/BaseUdpSocket.h"
#include "net/Endpoint.h"
#include "net/UdpBatch.h"
#include "tftp/TransferLink.h"

namespace velto {

class TUdpTransferLink : public TTransferLink {
public:
    TUdpTransferLink(TTransferState& state, TBaseUdpSocket& socket, TEndpoint peer);
    ~TUdpTransferLink() override;

    bool Usable() const override;
    Clock::time_point Now() override;
    std::int64_t RealTimeNs() override;
    std::int64_t LastArrivalNs() override;
    TLinkResult ReceiveOnce(std::uint8_t* buffer, int capacity, int waitMs) override;
    TLinkResult SendOnce(const std::uint8_t* data, int length) override;
    TLinkResult SendBatchOnce(const TBufferPart* parts, std::size_t count) override;
    bool WaitForRoom(int waitMs) override;

private:
    TBaseUdpSocket& socket_;
    TEndpoint peer_;
    // Taken at the first batch, for as many datagrams as it holds; grown when a larger
    // one comes.
    std::unique_ptr<TUdpBatch> batch_;
    std::size_t batchCapacity_ = 0;
};

} // namespace velto

#include "tftp/UdpTransferLink.h"

#include <utility>

#include "platform/Clock.h"

namespace velto {

TUdpTransferLink::TUdpTransferLink(TTransferState& state, TBaseUdpSocket& socket, TEndpoint peer)
    : TTransferLink(state), socket_(socket), peer_(std::move(peer)) {}

TUdpTransferLink::~TUdpTransferLink() = default;

bool TUdpTransferLink::Usable() const {
    return socket_.Active();
}

TTransferLink::Clock::time_point TUdpTransferLink::Now() {
    return Clock::now();
}

std::int64_t TUdpTransferLink::RealTimeNs() {
    return velto::RealTimeNs();
}

std::int64_t TUdpTransferLink::LastArrivalNs() {
    return socket_.LastArrival();
}

TLinkResult TUdpTransferLink::ReceiveOnce(std::uint8_t* buffer, int capacity, int waitMs) {
    TEndpoint from;
    const int n = socket_.ReceiveWithin(buffer, capacity, from, waitMs);
    if (n == TBaseUdpSocket::kTimedOut)
        return {TLinkStatus::TimedOut};
    if (n < 0)
        return {TLinkStatus::Failed};
    if (n > 0 && from != peer_)
        return {TLinkStatus::Stranger, n};
    return {TLinkStatus::Received, n};
}

TLinkResult TUdpTransferLink::SendOnce(const std::uint8_t* data, int length) {
    const int sent = socket_.SendNow(data, length, peer_);
    if (sent >= 0)
        return {TLinkStatus::Received, sent};
    if (sent == TBaseUdpSocket::kWouldBlock)
        return {TLinkStatus::WouldBlock};
    return {TLinkStatus::Failed};
}

TLinkResult TUdpTransferLink::SendBatchOnce(const TBufferPart* parts, std::size_t count) {
    if (!batch_ || batchCapacity_ < count) {
        batch_ = std::make_unique<TUdpBatch>(count);
        batchCapacity_ = count;
    }
    batch_->Clear();
    for (std::size_t k = 0; k < count; ++k)
        batch_->Add(parts[k].Data, parts[k].Length);
    const int sent = batch_->SendFrom(socket_, peer_, 0);
    if (sent >= 0)
        return {TLinkStatus::Received, sent};
    if (sent == TBaseUdpSocket::kWouldBlock)
        return {TLinkStatus::WouldBlock};
    return {TLinkStatus::Failed};
}

bool TUdpTransferLink::WaitForRoom(int waitMs) {
    return socket_.WaitForWrite(waitMs);
}

} // namespace velto

#include "tftp/TransferLink.h"

#include <algorithm>

#include "tftp/TftpTypes.h"
#include "tftp/TransferState.h"

namespace velto {

namespace {

// Room for a send within 2 seconds, in slices.
constexpr int kRoomSlices = 20;

bool IsErrorPacket(const std::uint8_t* packet, int length) {
    return length >= 2 && ReadU16(packet) == TFTP_ERROR;
}

} // namespace

TTransferLink::Clock::duration TTransferLink::WaitLength(int waitSec) {
    return kSlice * (std::max(0, waitSec) * (1000 / kSliceMs) + 1);
}

TLinkResult TTransferLink::Receive(Clock::time_point& deadline, std::int32_t blockSize) {
    lost_ = 0;
    if (!Usable())
        return {};
    const int capacity = ReceiveCapacity(blockSize);
    if (buffer_.size() < static_cast<std::size_t>(capacity))
        buffer_.resize(static_cast<std::size_t>(capacity));
    const int longestPacket = std::max(0, blockSize) + 4;
    // Each pass waits one slice at most, in a single receive, and never past the
    // deadline: whatever arrives meanwhile, a wait of W seconds ends on time.
    while (!state_.Halted()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now()).count();
        if (left <= 0)
            return {TLinkStatus::TimedOut};
        const TLinkResult got = ReceiveOnce(buffer_.data(), capacity,
                                            static_cast<int>(std::min<long long>(left, kSliceMs)));
        // Anyone else's datagram is dropped unanswered, without costing a slice.
        if (got.Status == TLinkStatus::TimedOut || got.Status == TLinkStatus::Stranger)
            continue;
        const int n = got.Status == TLinkStatus::Received ? got.Length : -1;
        if (n <= 0 || (n > longestPacket && !IsErrorPacket(buffer_.data(), n))) {
            // Empty, failed or longer than a packet of this transfer can be: lost, and
            // it costs a slice of the wait.
            deadline -= kSlice;
            ++lost_;
            continue;
        }
        // Whoever reads it ends the transfer on an ERROR; what it said is kept.
        if (n >= 4 && ReadU16(buffer_.data()) == TFTP_ERROR)
            state_.NoteClientError(buffer_.data(), n);
        return got;
    }
    return {};
}

bool TTransferLink::Send(const std::uint8_t* data, int length) {
    if (!Usable())
        return false;
    int slices = kRoomSlices;
    while (!state_.Halted()) {
        // A UDP socket nearly always has room for a datagram: it is sent at once, and
        // only a full send buffer makes it wait for room, in slices like every wait.
        const TLinkResult sent = SendOnce(data, length);
        if (sent.Status == TLinkStatus::Received)
            return sent.Length == length;
        if (sent.Status != TLinkStatus::WouldBlock)
            return false;
        if (!WaitForRoom(kSliceMs) && slices-- <= 0)
            return false;
    }
    return false;
}

bool TTransferLink::SendBatch(const TBufferPart* parts, std::size_t count) {
    if (!Usable())
        return false;
    std::size_t done = 0;
    int slices = kRoomSlices;
    while (done < count) {
        if (state_.Halted())
            return false;
        const TLinkResult sent = SendBatchOnce(parts + done, count - done);
        if (sent.Status == TLinkStatus::Received && sent.Length > 0) {
            done += static_cast<std::size_t>(sent.Length);
            continue;
        }
        if (sent.Status != TLinkStatus::WouldBlock && sent.Status != TLinkStatus::Received)
            return false;
        if (!WaitForRoom(kSliceMs) && slices-- <= 0)
            return false;
    }
    return true;
}

void TTransferLink::SendLastWord(const char* text) {
    state_.NoteSentError(TFTP_ERR_UNDEFINED, text);
    if (!Usable())
        return;
    // The ordinary senders give up on a halted transfer: this last word goes out
    // directly, once, with one slice to wait for room.
    const std::vector<std::uint8_t> packet = BuildErrorPacket(TFTP_ERR_UNDEFINED, text);
    const int length = static_cast<int>(packet.size());
    if (SendOnce(packet.data(), length).Status != TLinkStatus::Received && WaitForRoom(kSliceMs))
        SendOnce(packet.data(), length);
}

void TTransferLink::ClientDoneNow() {
    state_.ClientDoneAt = RealTimeNs();
}

void TTransferLink::ClientDoneAtArrival() {
    state_.ClientDoneAt = LastArrivalNs();
}

} // namespace velto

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
    return Take(deadline, blockSize, nullptr);
}

TLinkResult TTransferLink::ReceiveReady(Clock::time_point& deadline, std::int32_t blockSize,
                                        Clock::time_point now) {
    return Take(deadline, blockSize, &now);
}

TLinkResult TTransferLink::Take(Clock::time_point& deadline, std::int32_t blockSize,
                                const Clock::time_point* now) {
    const bool wait = now == nullptr;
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
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - (wait ? Now() : *now)).count();
        if (left <= 0)
            return {TLinkStatus::TimedOut};
        const int waitMs = wait ? static_cast<int>(std::min<long long>(left, kSliceMs)) : 0;
        const TLinkResult got = ReceiveOnce(buffer_.data(), capacity, waitMs);
        if (got.Status == TLinkStatus::TimedOut && !wait)
            return {TLinkStatus::WouldBlock};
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
    // The ordinary senders give up on a halted transfer: this last word goes out
    // directly, once, with one slice to wait for room.
    if (BeginLastWord(text) && WaitForRoom(kSliceMs))
        EndLastWord();
}

bool TTransferLink::BeginLastWord(const char* text) {
    state_.NoteSentError(TFTP_ERR_UNDEFINED, text);
    if (!Usable())
        return false;
    lastWord_ = BuildErrorPacket(TFTP_ERR_UNDEFINED, text);
    return SendOnce(lastWord_.data(), static_cast<int>(lastWord_.size())).Status ==
           TLinkStatus::WouldBlock;
}

void TTransferLink::EndLastWord() {
    if (!lastWord_.empty())
        SendOnce(lastWord_.data(), static_cast<int>(lastWord_.size()));
}

void TTransferLink::ClientDoneNow() {
    state_.ClientDoneAt = RealTimeNs();
}

void TTransferLink::ClientDoneAtArrival() {
    state_.ClientDoneAt = LastArrivalNs();
}

} // namespace velto

#include "tftp/LockStepWrite.h"

#include <algorithm>
#include <chrono>

#include "tftp/TftpTypes.h"
#include "tftp/TransferLink.h"

namespace velto {

namespace {
// Small blocks are written in pieces of about this size.
constexpr std::size_t kWriteBehindBytes = 16 * 1024;
} // namespace

TFlowStep TLockStepWrite::BeginUpload(Clock::time_point, std::uint16_t oackBlockSize,
                                      std::uint16_t oackTimeout) {
    oackAnswer_ = oackBlockSize != 0 || oackTimeout != 0 || state_.OAckTsize || state_.Window != 0;
    if (oackAnswer_) {
        answer_ = state_.OAckPacket(oackBlockSize, oackTimeout);
    } else {
        const std::array<std::uint8_t, 4> ack = BuildAckPacket(0);
        answer_.assign(ack.begin(), ack.end());
    }
    block_ = 1;
    done_ = 0;
    return Try();
}

TFlowStep TLockStepWrite::Try() {
    if (done_ > 0)
        state_.Progress->AddRetransmission();
    ++done_;
    TFlowStep step = TFlowStep::SendThenWait(answer_.data(), answer_.size(),
                                             TTransferLink::WaitLength(state_.Timeout));
    step.ReportSendFailure = true;
    return step;
}

TFlowStep TLockStepWrite::TryFailed() {
    if (done_ < std::max(Tries(), 1) && !state_.Halted())
        return Try();
    if (oackAnswer_)
        state_.NoteSizeProbe();
    return TFlowStep::Finish();
}

TFlowStep TLockStepWrite::OnDeadline(Clock::time_point) {
    return dallying_ ? TFlowStep::Finish() : TryFailed();
}

TFlowStep TLockStepWrite::OnSendFailed(Clock::time_point now) {
    return OnDeadline(now);
}

TFlowStep TLockStepWrite::OnDatagram(const std::uint8_t* packet, int length, Clock::time_point) {
    if (dallying_)
        return Dally(packet, length);
    if (length >= 4 && ReadU16(packet) == TFTP_DATA) {
        // A repeat of the block already written fails this try, so the next one sends
        // the same answer again; its data is not written twice.
        return ReadU16(packet + 2) == block_ ? Take(packet, length) : TryFailed();
    }
    if (length >= 2 && ReadU16(packet) == TFTP_ERROR) {
        // The client gave up: no answer, and nothing of it is stored.
        state_.Aborted = true;
        if (oackAnswer_)
            state_.NoteSizeProbe();
        TFlowStep step = TFlowStep::Finish();
        step.ClientDone = TFlowStep::TClientDone::AtArrival;
        return step;
    }
    return TryFailed();
}

TFlowStep TLockStepWrite::Take(const std::uint8_t* packet, int length) {
    state_.Started();
    if (state_.Halted())
        return TFlowStep::Finish();
    const auto dataLength = static_cast<std::size_t>(length - 4);
    const bool last = dataLength < static_cast<std::size_t>(state_.BlockSize);
    TFlowStep step;
    if (!StoreBehind(packet + 4, dataLength, last, step))
        return step;
    state_.Progress->AddBlock(dataLength);
    if (last) {
        if (!Finish(block_, step))
            return step;
        // Sent once; a client that lost it repeats its last DATA packet, which the
        // dally answers with this ACK again, for up to the time-out in all.
        dallying_ = true;
        step.Wait = TFlowStep::TWait::After;
        step.After = std::chrono::seconds(std::max(0, state_.Timeout));
        return step;
    }
    ++block_; // 65535 wraps to 0
    // For block 1 this is ACK 0, for block 0 ACK 65535.
    const std::array<std::uint8_t, 4> ack = BuildAckPacket(static_cast<std::uint16_t>(block_ - 1));
    answer_.assign(ack.begin(), ack.end());
    oackAnswer_ = false;
    done_ = 0;
    return Try();
}

bool TLockStepWrite::StoreBehind(const std::uint8_t* data, std::size_t length, bool last,
                                 TFlowStep& step) {
    const auto blockSize = static_cast<std::size_t>(state_.BlockSize);
    if (blockSize * 2 > kWriteBehindBytes)
        return Store(data, length, step);
    const std::size_t piece = blockSize * (kWriteBehindBytes / blockSize);
    if (behind_.capacity() < piece)
        behind_.reserve(piece);
    behind_.insert(behind_.end(), data, data + length);
    if (!last && behind_.size() + blockSize <= piece)
        return true;
    const bool stored = Store(behind_.data(), behind_.size(), step);
    behind_.clear();
    return stored;
}

TFlowStep TLockStepWrite::Dally(const std::uint8_t* packet, int length) {
    const bool repeat =
        length >= 4 && ReadU16(packet) == TFTP_DATA && ReadU16(packet + 2) == block_;
    if (!repeat)
        return TFlowStep::Finish();
    TFlowStep step = TFlowStep::Keep();
    step.Packet = TBufferPart{lastAck_.data(), lastAck_.size()};
    return step;
}

} // namespace velto

#include "tftp/LockStepRead.h"

#include "platform/OsError.h"
#include "tftp/TftpTypes.h"

namespace velto {

TFlowStep TLockStepRead::BeginData(Clock::time_point) {
    block_ = 1;
    return SendBlock();
}

TFlowStep TLockStepRead::SendBlock() {
    // The packet is made where the source holds the block: no copy of it.
    std::uint8_t* data = source_->ReadWithHead(static_cast<std::size_t>(state_.BlockSize), read_);
    if (read_ < 0) {
        // A short DATA packet would pass for the end of the file; say what failed.
        return Fail(TFTP_ERR_UNDEFINED, oserror::Text(source_->Error()));
    }
    std::uint8_t* packet = data - TTransferSource::kHead;
    WriteDataHeader(packet, block_);
    return exchange_.Begin(packet, static_cast<std::size_t>(read_) + TTransferSource::kHead, block_,
                           Tries());
}

TFlowStep TLockStepRead::DataDatagram(const std::uint8_t* packet, int length, Clock::time_point) {
    TFlowStep step;
    if (exchange_.OnDatagram(packet, length, step) != TAckExchange::TResult::Acked)
        return step;
    ++block_; // 65535 wraps to 0
    state_.Progress->AddBlock(static_cast<std::uint64_t>(read_));
    if (read_ < state_.BlockSize) {
        // The client has the whole file: its session can end before this transfer
        // has, so that its next request from the same port is served at once. The
        // file (and its shared lock) goes first: that request may be an upload of it.
        source_.reset();
        step = TFlowStep::Finish();
        step.ClientDone = TFlowStep::TClientDone::AtArrival;
        step.Complete = true;
        return step;
    }
    return SendBlock();
}

TFlowStep TLockStepRead::DataDeadline(Clock::time_point) {
    TFlowStep step;
    exchange_.OnTryFailed(step);
    return step;
}

TFlowStep TLockStepRead::DataSendFailed(Clock::time_point now) {
    return DataDeadline(now);
}

} // namespace velto

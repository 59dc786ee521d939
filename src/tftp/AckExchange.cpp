#include "tftp/AckExchange.h"

#include <algorithm>

#include "tftp/TftpTypes.h"
#include "tftp/TransferLink.h"

namespace velto {

TFlowStep TAckExchange::Begin(const std::uint8_t* packet, std::size_t length, std::uint16_t block,
                              int tries) {
    packet_ = packet;
    length_ = length;
    block_ = block;
    tries_ = std::max(tries, 1);
    done_ = 0;
    return Try();
}

TFlowStep TAckExchange::Try() {
    if (done_ > 0)
        state_.Progress->AddRetransmission();
    ++done_;
    TFlowStep step =
        TFlowStep::SendThenWait(packet_, length_, TTransferLink::WaitLength(state_.Timeout));
    step.ReportSendFailure = true;
    return step;
}

TAckExchange::TResult TAckExchange::OnDatagram(const std::uint8_t* packet, int length,
                                               TFlowStep& step) {
    if (length >= 4 && ReadU16(packet) == TFTP_ACK) {
        if (ReadU16(packet + 2) == block_)
            return TResult::Acked;
        step = TFlowStep::Keep();
        return TResult::Waiting;
    }
    if (length >= 2 && ReadU16(packet) == TFTP_ERROR) {
        state_.Aborted = true;
        step = TFlowStep::Finish();
        step.ClientDone = TFlowStep::TClientDone::AtArrival;
        return TResult::Ended;
    }
    return OnTryFailed(step);
}

TAckExchange::TResult TAckExchange::OnTryFailed(TFlowStep& step) {
    if (done_ >= tries_ || state_.Halted()) {
        step = TFlowStep::Finish();
        return TResult::Ended;
    }
    step = Try();
    return TResult::Waiting;
}

} // namespace velto

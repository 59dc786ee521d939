#include "tftp/ReadFlow.h"

#include <algorithm>

#include "tftp/FlowSteps.h"
#include "tftp/TftpTypes.h"
#include "tftp/TransferFiles.h"

namespace velto {

TFlowStep TReadFlow::Start(Clock::time_point now) {
    TTransferRequest& request = state_.Request;
    request.Settings.BlockRetries = std::clamp(request.Settings.BlockRetries, 1, 10);
    TRefusal refusal;
    source_ = OpenForRead(request, refusal);
    if (!source_)
        return Fail(refusal.Code, refusal.Text);
    if (request.Settings.AnswerTsize && request.AskedTsize && source_->Size() >= 0)
        state_.OAckTsize = static_cast<std::uint64_t>(source_->Size());

    if (state_.BlockSize == -1 && state_.Timeout == -1 && !state_.OAckTsize && state_.Window == 0) {
        state_.BlockSize = TFTP_DEFAULT_BLKSIZE;
        state_.Timeout = request.RxWaitTimeSec;
        return Settled(now);
    }
    const std::uint16_t oackBlockSize = OAckValue(state_.BlockSize);
    const std::uint16_t oackTimeout = OAckValue(state_.Timeout);
    if (state_.BlockSize == -1)
        state_.BlockSize = TFTP_DEFAULT_BLKSIZE;
    if (state_.Timeout == -1)
        state_.Timeout = request.RxWaitTimeSec;
    oack_ = state_.OAckPacket(oackBlockSize, oackTimeout);
    negotiating_ = true;
    return exchange_.Begin(oack_.data(), oack_.size(), 0, Tries());
}

TFlowStep TReadFlow::Settled(Clock::time_point now) {
    if (state_.BlockSize < TFTP_MIN_BLKSIZE || state_.BlockSize > TFTP_MAX_BLKSIZE)
        return Fail(TFTP_ERR_OPTION_REFUSED, tftpmsg::InvalidBlockSize);
    state_.Progress->Total.store(source_->Size(), std::memory_order_relaxed);
    state_.Started();
    return BeginData(now);
}

TFlowStep TReadFlow::AfterOAck(TAckExchange::TResult result, TFlowStep step,
                               Clock::time_point now) {
    if (result == TAckExchange::TResult::Acked) {
        negotiating_ = false;
        return Settled(now);
    }
    if (result == TAckExchange::TResult::Ended)
        state_.NoteSizeProbe();
    return step;
}

TFlowStep TReadFlow::OnDatagram(const std::uint8_t* packet, int length, Clock::time_point now) {
    if (!negotiating_)
        return DataDatagram(packet, length, now);
    TFlowStep step;
    const TAckExchange::TResult result = exchange_.OnDatagram(packet, length, step);
    return AfterOAck(result, step, now);
}

TFlowStep TReadFlow::OnDeadline(Clock::time_point now) {
    if (!negotiating_)
        return DataDeadline(now);
    TFlowStep step;
    const TAckExchange::TResult result = exchange_.OnTryFailed(step);
    return AfterOAck(result, step, now);
}

TFlowStep TReadFlow::OnSendFailed(Clock::time_point now) {
    if (!negotiating_)
        return DataSendFailed(now);
    return OnDeadline(now);
}

TFlowStep TReadFlow::Fail(int code, const std::string& text) {
    return ErrorStep(state_, error_, code, text);
}

} // namespace velto

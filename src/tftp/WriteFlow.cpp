#include "tftp/WriteFlow.h"

#include "tftp/FlowSteps.h"
#include "tftp/TftpTypes.h"
#include "tftp/TransferFiles.h"

namespace velto {

TFlowStep TWriteFlow::Start(Clock::time_point now) {
    const std::uint16_t oackBlockSize = OAckValue(state_.BlockSize);
    const std::uint16_t oackTimeout = OAckValue(state_.Timeout);
    if (state_.BlockSize == -1)
        state_.BlockSize = TFTP_DEFAULT_BLKSIZE;
    // Without a "timeout" option an upload waits 10 seconds per try, whatever the
    // server's own response time-out is.
    if (state_.Timeout == -1)
        state_.Timeout = 10;
    const TTransferRequest& request = state_.Request;
    if (request.Settings.AnswerTsize && request.AskedTsize)
        state_.OAckTsize = request.AskedTsize;
    if (state_.BlockSize < TFTP_MIN_BLKSIZE || state_.BlockSize > TFTP_MAX_BLKSIZE)
        return Fail(TFTP_ERR_ILLEGAL_OPERATION, tftpmsg::InvalidBlockSize);

    TRefusal refusal;
    file_ = OpenForWrite(request, state_.OAckTsize, refusal);
    if (!file_.IsOpen())
        return Fail(refusal.Code, refusal.Text);
    if (request.AskedTsize)
        state_.Progress->Total.store(static_cast<std::int64_t>(*request.AskedTsize),
                                     std::memory_order_relaxed);
    return BeginUpload(now, oackBlockSize, oackTimeout);
}

TFlowStep TWriteFlow::Fail(int code, const std::string& text) {
    return ErrorStep(state_, error_, code, text);
}

bool TWriteFlow::Store(const std::uint8_t* data, std::size_t length, TFlowStep& step) {
    if (file_.WriteFully(data, length))
        return true;
    step = Fail(TFTP_ERR_UNDEFINED, tftpmsg::UnableToWrite);
    step.Aborts = true;
    return false;
}

bool TWriteFlow::Finish(std::uint16_t block, TFlowStep& step) {
    TRefusal refusal;
    if (!PublishUpload(file_, state_.Request, refusal)) {
        step = Fail(refusal.Code, refusal.Text);
        step.Aborts = true;
        return false;
    }
    lastAck_ = BuildAckPacket(block);
    step = TFlowStep{};
    step.ClientDone = TFlowStep::TClientDone::Now;
    step.Complete = true;
    step.Packet = TBufferPart{lastAck_.data(), lastAck_.size()};
    return true;
}

} // namespace velto

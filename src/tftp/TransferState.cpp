#include "tftp/TransferState.h"

#include <cstring>

#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"

namespace velto {

TTransferState::TTransferState(TTransferRequest request)
    : Request(std::move(request)), BlockSize(Request.BlockSize), Timeout(Request.Timeout) {}

bool TTransferState::StopRequested() const {
    return StopRequest && StopRequest->load(std::memory_order_acquire);
}

bool TTransferState::Halted() {
    if (!Aborted) {
        if (StopRequested()) {
            Aborted = true;
            cutShort_ = true;
        } else if (Progress->Cancel.load(std::memory_order_relaxed)) {
            Aborted = true;
            cancelled_ = true;
        }
    }
    return Aborted;
}

void TTransferState::Started() {
    if (started_)
        return;
    started_ = true;
    if (OnStarted)
        OnStarted();
}

void TTransferState::Completed() {
    completed_ = true;
    if (OnComplete)
        OnComplete();
}

void TTransferState::NoteClientError(const std::uint8_t* packet, int length) {
    clientErrorCode_ = ReadU16(packet + 2);
    const auto* text = reinterpret_cast<const char*>(packet + 4);
    clientErrorText_.assign(text, strnlen(text, static_cast<std::size_t>(length - 4)));
}

void TTransferState::NoteSentError(int code, std::string text) {
    sentErrorCode_ = code;
    sentErrorText_ = std::move(text);
}

void TTransferState::NoteSizeProbe() {
    if (Aborted && OAckTsize && clientErrorCode_ == TFTP_ERR_OPTION_REFUSED)
        SizeProbe = true;
}

std::vector<std::uint8_t> TTransferState::OAckPacket(std::uint16_t blockSize,
                                                     std::uint16_t timeout) {
    std::vector<std::uint8_t> packet = BuildOAckPacket(blockSize, timeout, OAckTsize);
    AppendWindowSizeOption(packet, Window);
    if (Granted.empty()) {
        const TFieldList fields = SplitFields(packet.data() + 2, packet.size() - 2);
        for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
            Granted.emplace_back(fields[i], fields[i + 1]);
    }
    return packet;
}

TTransferOutcome TTransferState::Outcome() const {
    TTransferOutcome out;
    const bool clientError = clientErrorCode_ >= 0;
    if (completed_) {
        out.Result = TTransferResult::Complete;
        return out;
    }
    if (cancelled_)
        out.Result = TTransferResult::Cancelled;
    else if (StopRequested())
        out.Result = TTransferResult::CutShort;
    else if (SizeProbe)
        out.Result = TTransferResult::SizeProbe;
    else if (clientError)
        out.Result = TTransferResult::ClientAborted;
    else if (!sentErrorText_.empty())
        out.Result = TTransferResult::Failed;
    else
        out.Result = TTransferResult::TimedOut;

    if (clientError && (out.Result == TTransferResult::ClientAborted ||
                        out.Result == TTransferResult::SizeProbe)) {
        out.ErrorCode = clientErrorCode_;
        out.ErrorText = clientErrorText_;
    } else {
        out.ErrorCode = sentErrorCode_;
        out.ErrorText = sentErrorText_;
    }
    return out;
}

} // namespace velto

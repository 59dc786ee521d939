// What a transfer tells about itself: when its client took it up, what it granted,
// how it ended, and the last word to a client whose transfer the operator cancelled.
#include "tftp/TftpTransfer.h"

#include <cstring>

#include "tftp/TftpTypes.h"

namespace velto {
namespace {

constexpr const char* kCancelledText = "Transfer cancelled by the server's operator.";
constexpr const char* kShuttingDownText = "Server shutting down";

} // namespace

const char* ResultName(TTransferResult result) {
    switch (result) {
    case TTransferResult::Complete:
        return "complete";
    case TTransferResult::ClientAborted:
        return "client aborted";
    case TTransferResult::TimedOut:
        return "timed out";
    case TTransferResult::Failed:
        return "failed";
    case TTransferResult::CutShort:
        return "cut short at exit";
    case TTransferResult::Cancelled:
        return "cancelled";
    case TTransferResult::SizeProbe:
        return "size probe";
    }
    return "unknown";
}

void TTFtpTransferObj::Started() {
    if (started_)
        return;
    started_ = true;
    if (OnStarted)
        OnStarted();
}

void TTFtpTransferObj::Completed() {
    completed_ = true;
    if (OnComplete)
        OnComplete();
}

void TTFtpTransferObj::NoteClientError(const std::uint8_t* packet, int length) {
    clientErrorCode_ = ReadU16(packet + 2);
    const auto* text = reinterpret_cast<const char*>(packet + 4);
    clientErrorText_.assign(text, strnlen(text, static_cast<std::size_t>(length - 4)));
}

void TTFtpTransferObj::NoteGranted(const std::vector<std::uint8_t>& oack) {
    const TFieldList fields = SplitFields(oack.data() + 2, oack.size() - 2);
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
        Granted.emplace_back(fields[i], fields[i + 1]);
}

void TTFtpTransferObj::TellCancelled() {
    SendLastWord(kCancelledText);
}

void TTFtpTransferObj::TellCutShort() {
    SendLastWord(kShuttingDownText);
}

void TTFtpTransferObj::SendLastWord(const char* text) {
    sentErrorCode_ = TFTP_ERR_UNDEFINED;
    sentErrorText_ = text;
    if (!Socket || !Socket->Active())
        return;
    // The ordinary senders give up on a halted transfer: this last word goes out
    // directly, once, with one slice to wait for room.
    const std::vector<std::uint8_t> packet = BuildErrorPacket(TFTP_ERR_UNDEFINED, text);
    const int length = static_cast<int>(packet.size());
    if (Socket->SendNow(packet.data(), length, Request.Peer) < 0 && Socket->WaitForWrite(100))
        Socket->SendNow(packet.data(), length, Request.Peer);
}

TTransferOutcome TTFtpTransferObj::Outcome() const {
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

#include "tftp/WindowWrite.h"

#include <chrono>
#include <cstring>

#include "tftp/FlowSteps.h"
#include "tftp/TftpTypes.h"
#include "tftp/TransferLink.h"

namespace velto {

namespace {

// How long the client may stay quiet, after packets this side has not answered yet,
// before it is taken to be waiting for an ACK: the blocks of a window leave the client
// back to back, so a pause this long means the rest of the window was lost (or the
// ACK that answered it, or the client was sent back to blocks passed over as
// repeats). A quarter of the shortest time-out a client may use (1 s), so that the
// answer reaches it before its own time-out; far longer than the pauses a loaded
// machine puts between the packets of one window (a few tens of ms at worst); and
// longer than the 150 ms within which the flow's tests expect no ACK inside a window.
constexpr std::chrono::milliseconds kQuietOwedAnswer{250};
// Until the client's first DATA packet, its silence may mean that the OACK was lost:
// the OACK goes again at the pace of a client repeating its request after the shortest
// time-out it may use. A client gives up after a few such time-outs, often long before
// an upload's own time-out (10 s unless the client asks another), and its repeated
// requests reach the listening socket, not this transfer.
constexpr std::chrono::milliseconds kOAckRepeat{1000};

} // namespace

TFlowStep TWindowWrite::BeginUpload(Clock::time_point now, std::uint16_t oackBlockSize,
                                    std::uint16_t oackTimeout) {
    oack_ = state_.OAckPacket(oackBlockSize, oackTimeout);
    pending_.resize(static_cast<std::size_t>(state_.BlockSize) *
                    static_cast<std::size_t>(state_.Window));
    deadline_ = now + TTransferLink::WaitLength(state_.Timeout);
    return AnswerOwed(kQuietOwedAnswer);
}

TFlowStep TWindowWrite::Wait() {
    quietWait_ = owed_ && quietAt_ < deadline_;
    return WaitUntil(quietWait_ ? quietAt_ : deadline_);
}

TFlowStep TWindowWrite::Answer() {
    owed_ = false;
    TFlowStep step = Wait();
    if (dataSeen_) {
        ack_ = BuildAckPacket(lastInOrder_);
        step.Packet = TBufferPart{ack_.data(), ack_.size()};
    } else {
        step.Packet = TBufferPart{oack_.data(), oack_.size()};
    }
    return step;
}

TFlowStep TWindowWrite::AnswerOwed(Clock::duration quiet) {
    TFlowStep step = Answer();
    owed_ = true;
    quietAfterSend_ = quiet;
    step.NotifySent = true;
    return step;
}

TFlowStep TWindowWrite::OnSent(Clock::time_point now) {
    quietAt_ = now + quietAfterSend_;
    return Wait();
}

TFlowStep TWindowWrite::OnSendFailed(Clock::time_point now) {
    return OnSent(now);
}

void TWindowWrite::OnLost(int count) {
    // A lost datagram costs a slice of the transfer's time-out, not of a quiet wait.
    if (!quietWait_ && !dallying_)
        deadline_ -= TTransferLink::kSlice * count;
}

TFlowStep TWindowWrite::OnDeadline(Clock::time_point now) {
    if (dallying_)
        return TFlowStep::Finish();
    // The client goes on from the block after this ACK: a new window starts.
    inWindow_ = 0;
    answerArmed_ = true;
    aheadUnanswered_ = 0;
    if (quietWait_) {
        // Not a try: the client is waiting, the transfer is not stuck.
        if (!dataSeen_ && failed_ == 0)
            return AnswerOwed(kOAckRepeat);
        return Answer();
    }
    if (++failed_ >= std::max(Tries(), 1))
        return FlushAndFinish(TFlowStep::Finish());
    deadline_ = now + TTransferLink::WaitLength(state_.Timeout);
    state_.Progress->AddRetransmission();
    return Answer();
}

TFlowStep TWindowWrite::OnDatagram(const std::uint8_t* packet, int length, Clock::time_point now) {
    if (dallying_)
        return Dally(packet, length);
    if (length >= 2 && ReadU16(packet) == TFTP_ERROR) {
        // The client gave up: no answer, and nothing of it is stored.
        state_.Aborted = true;
        if (!started_)
            state_.NoteSizeProbe();
        TFlowStep step = TFlowStep::Finish();
        step.ClientDone = TFlowStep::TClientDone::AtArrival;
        return FlushAndFinish(step);
    }
    const bool data = length >= 4 && ReadU16(packet) == TFTP_DATA;
    owed_ = true;
    quietAt_ = now + kQuietOwedAnswer;
    dataSeen_ = dataSeen_ || data;
    const auto behind = static_cast<std::uint16_t>(lastInOrder_ - (data ? ReadU16(packet + 2) : 0));
    if (!data || behind < 0x8000) {
        // A block received before, or no DATA at all. Right after a window's ACK it is
        // the client sending that window again (the ACK was lost): the ACK goes again.
        // Within a window it is a repeat the network made, and an answer would only
        // make the client go back: passed over.
        if (inWindow_ == 0 && answerArmed_) {
            answerArmed_ = false;
            return Answer();
        }
        return Wait();
    }
    if (behind != 0xFFFF) {
        // A gap: the client goes on from the block after the last one in order, and
        // counts its window from there.
        if (answerArmed_ || ++aheadUnanswered_ >= state_.Window) {
            answerArmed_ = false;
            aheadUnanswered_ = 0;
            inWindow_ = 0;
            return Answer();
        }
        return Wait();
    }
    return Take(packet, length, now);
}

TFlowStep TWindowWrite::Take(const std::uint8_t* packet, int length, Clock::time_point now) {
    const auto dataLength = static_cast<std::size_t>(length - 4);
    TFlowStep step;
    // A gap's answer starts the window count anew, so the blocks kept may reach past
    // one window's worth before its ACK: written first.
    if (pendingBytes_ + dataLength > pending_.size() && !Flush(step))
        return step;
    std::memcpy(pending_.data() + pendingBytes_, packet + 4, dataLength);
    pendingBytes_ += dataLength;
    ++lastInOrder_; // 65535 wraps to 0
    if (!started_) {
        started_ = true;
        state_.Started();
    }
    state_.Progress->AddBlock(dataLength);
    failed_ = 0;
    deadline_ = now + TTransferLink::WaitLength(state_.Timeout);
    answerArmed_ = true;
    aheadUnanswered_ = 0;
    if (dataLength < static_cast<std::size_t>(state_.BlockSize)) {
        if (!Flush(step) || !Finish(lastInOrder_, step))
            return step;
        dallying_ = true;
        step.Wait = TFlowStep::TWait::After;
        step.After = TTransferLink::WaitLength(state_.Timeout);
        return step;
    }
    if (++inWindow_ == state_.Window) {
        if (!Flush(step))
            return step;
        inWindow_ = 0;
        return Answer();
    }
    return Wait();
}

bool TWindowWrite::Flush(TFlowStep& step) {
    const std::size_t bytes = pendingBytes_;
    pendingBytes_ = 0;
    return Store(pending_.data(), bytes, step);
}

TFlowStep TWindowWrite::FlushAndFinish(TFlowStep step) {
    TFlowStep failed;
    return Flush(failed) ? step : failed;
}

void TWindowWrite::OnStop() {
    if (dallying_)
        return;
    TFlowStep ignored;
    Flush(ignored);
}

TFlowStep TWindowWrite::Dally(const std::uint8_t* packet, int length) {
    // For up to the time-out in all, a repeat of any block received (its ACK was lost,
    // so the client sends the window again; or a late copy of an older ACK sent it
    // back further, which atftp obeys) gets the last ACK again; anything else from the
    // client ends it. One more: an empty block just past the last. atftp sends it when
    // the last ACK reaches it after such a late ACK (it has lost track of where the
    // file ended); it is acknowledged, nothing written, so that the client ends too.
    if (length < 4 || ReadU16(packet) != TFTP_DATA)
        return TFlowStep::Finish();
    const auto behind = static_cast<std::uint16_t>(lastInOrder_ - ReadU16(packet + 2));
    TFlowStep step = TFlowStep::Keep();
    if (behind == 0xFFFF && length == 4)
        ack_ = BuildAckPacket(static_cast<std::uint16_t>(lastInOrder_ + 1));
    else if (behind < 0x8000)
        ack_ = BuildAckPacket(lastInOrder_);
    else
        return TFlowStep::Finish();
    step.Packet = TBufferPart{ack_.data(), ack_.size()};
    return step;
}

} // namespace velto

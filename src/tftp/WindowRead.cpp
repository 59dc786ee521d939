#include "tftp/WindowRead.h"

#include <algorithm>

#include "platform/OsError.h"
#include "tftp/TftpTypes.h"
#include "tftp/TransferLink.h"

namespace velto {

TFlowStep TWindowRead::BeginData(Clock::time_point) {
    window_ = static_cast<std::uint64_t>(state_.Window);
    ring_ = std::make_unique<TWindowRing>(state_.BlockSize, state_.Window);
    parts_.resize(static_cast<std::size_t>(window_));
    return SendWindow();
}

TFlowStep TWindowRead::SendWindow() {
    if (!ring_->Fill(*source_, base_, base_ + window_)) {
        // A short DATA packet would pass for the end of the file; say what failed.
        return Fail(TFTP_ERR_UNDEFINED, oserror::Text(source_->Error()));
    }
    sending_ = std::min(base_ + window_, ring_->End());
    std::size_t count = 0;
    for (std::uint64_t i = next_; i < sending_; ++i)
        parts_[count++] =
            TBufferPart{const_cast<std::uint8_t*>(ring_->Packet(i)), ring_->PacketLength(i)};
    TFlowStep step;
    step.Batch = parts_.data();
    step.BatchCount = count;
    step.ReportSendFailure = true;
    step.NotifySent = true;
    return step;
}

TFlowStep TWindowRead::OnSent(Clock::time_point) {
    next_ = sending_;
    // The next window is read while the client takes this one.
    if (!ring_->Fill(*source_, base_, base_ + 2 * window_))
        return Fail(TFTP_ERR_UNDEFINED, oserror::Text(source_->Error()));
    TFlowStep step;
    step.Wait = TFlowStep::TWait::After;
    step.After = TTransferLink::WaitLength(state_.Timeout);
    return step;
}

TFlowStep TWindowRead::DataDatagram(const std::uint8_t* packet, int length, Clock::time_point now) {
    if (length >= 4 && ReadU16(packet) == TFTP_ACK) {
        // How far past the block before the window (number base & 0xFFFF) the ACK
        // reaches; block numbers wrap, the window is far shorter than that.
        const auto reach = static_cast<std::uint16_t>(ReadU16(packet + 2) - base_);
        if (reach >= 1 && reach <= next_ - base_)
            return Advance(base_ + reach);
        if (reach == 0 && restartArmed_) {
            state_.Progress->AddRetransmission();
            next_ = base_;
            restartArmed_ = false;
            return SendWindow();
        }
        // An older ACK, or one of a block not sent: passed over, the wait goes on
        // with the time left.
        return TFlowStep::Keep();
    }
    if (length >= 2 && ReadU16(packet) == TFTP_ERROR) {
        // RFC 1350: an ERROR from the client ends the transfer, unanswered.
        state_.Aborted = true;
        TFlowStep step = TFlowStep::Finish();
        step.ClientDone = TFlowStep::TClientDone::AtArrival;
        return step;
    }
    return DataDeadline(now);
}

TFlowStep TWindowRead::Advance(std::uint64_t acked) {
    for (std::uint64_t i = base_; i < acked; ++i)
        state_.Progress->AddBlock(ring_->PacketLength(i) - 4);
    base_ = acked;
    next_ = base_;
    failed_ = 0;
    restartArmed_ = true;
    if (base_ < ring_->End())
        return SendWindow();
    // The client has the whole file. The file (and its shared lock) goes first: the
    // client's next request may be an upload of the same file.
    source_.reset();
    TFlowStep step = TFlowStep::Finish();
    step.ClientDone = TFlowStep::TClientDone::AtArrival;
    step.Complete = true;
    return step;
}

TFlowStep TWindowRead::Again() {
    if (++failed_ >= std::max(Tries(), 1))
        return TFlowStep::Finish();
    state_.Progress->AddRetransmission();
    next_ = base_;
    return SendWindow();
}

TFlowStep TWindowRead::DataDeadline(Clock::time_point) {
    restartArmed_ = true;
    return Again();
}

TFlowStep TWindowRead::DataSendFailed(Clock::time_point) {
    return Again();
}

} // namespace velto

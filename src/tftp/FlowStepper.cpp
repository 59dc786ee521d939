#include "tftp/FlowStepper.h"

#include "tftp/FlowDriver.h"

namespace velto {

namespace {

// How long a send waits for room: 2 s, as the link's own senders do.
constexpr auto kRoomWait = std::chrono::seconds(2) + TTransferLink::kSlice;

} // namespace

TFlowStepper::TFlowStepper(TTransferFlow& flow, TTransferLink& link, TTransferState& state)
    : flow_(flow), link_(link), state_(state) {}

void TFlowStepper::Record() {
    RecordStep(step_, link_, state_);
    packetLeft_ = step_.Packet.Length > 0;
    batchDone_ = 0;
    roomUntil_ = {};
}

TFlowStepper::TSend TFlowStepper::SendOne(Clock::time_point now, bool batch) {
    if (!link_.Usable() || state_.Halted())
        return TSend::Failed;
    const TLinkResult sent =
        batch ? link_.SendBatchOnce(step_.Batch + batchDone_, step_.BatchCount - batchDone_)
              : link_.SendOnce(static_cast<const std::uint8_t*>(step_.Packet.Data),
                               static_cast<int>(step_.Packet.Length));
    if (sent.Status == TLinkStatus::Received && (!batch || sent.Length > 0)) {
        roomUntil_ = {};
        if (!batch) {
            packetLeft_ = false;
            return sent.Length == static_cast<int>(step_.Packet.Length) ? TSend::Sent
                                                                        : TSend::Failed;
        }
        batchDone_ += static_cast<std::size_t>(sent.Length);
        return TSend::Sent;
    }
    // A batch of which nothing went out waits for room as a full buffer does.
    if (sent.Status != TLinkStatus::WouldBlock && sent.Status != TLinkStatus::Received)
        return TSend::Failed;
    if (roomUntil_ == Clock::time_point{})
        roomUntil_ = now + kRoomWait;
    return now >= roomUntil_ ? TSend::Failed : TSend::Blocked;
}

TFlowStepper::TSend TFlowStepper::Sends(Clock::time_point now) {
    if (packetLeft_) {
        const TSend got = SendOne(now, false);
        if (got != TSend::Sent)
            return got;
    }
    while (batchDone_ < step_.BatchCount) {
        const TSend got = SendOne(now, true);
        if (got != TSend::Sent)
            return got;
    }
    return TSend::Sent;
}

bool TFlowStepper::AfterSends(bool sent, Clock::time_point now) {
    if (step_.Aborts)
        state_.Aborted = true;
    if (!sent && step_.ReportSendFailure) {
        if (state_.Halted()) {
            flow_.OnStop();
            phase_ = TPhase::Done;
            return true;
        }
        step_ = flow_.OnSendFailed(now);
        phase_ = TPhase::Carry;
        return true;
    }
    if (step_.NotifySent) {
        step_ = flow_.OnSent(now);
        phase_ = TPhase::Carry;
        return true;
    }
    if (step_.Wait == TFlowStep::TWait::Finish) {
        phase_ = TPhase::Done;
        return false;
    }
    if (step_.Wait == TFlowStep::TWait::After)
        deadline_ = now + step_.After;
    else if (step_.Wait == TFlowStep::TWait::At)
        deadline_ = step_.At;
    phase_ = TPhase::Wait;
    return false;
}

TFlowStepper::TWant TFlowStepper::Pump() {
    // Nothing here waits: one reading of the clock serves the whole pass, read again
    // only after the flow's own work (which may have read or written the file). A
    // runner with thousands of transfers reads it twice per block instead of seven
    // times.
    Clock::time_point now{};
    bool fresh = false;
    const auto clock = [&] {
        if (!fresh) {
            now = link_.Now();
            fresh = true;
        }
        return now;
    };
    for (;;) {
        switch (phase_) {
        case TPhase::Start:
            deadline_ = clock();
            step_ = flow_.Start(now);
            fresh = false;
            phase_ = TPhase::Carry;
            break;
        case TPhase::Carry:
            Record();
            phase_ = TPhase::Send;
            break;
        case TPhase::Send: {
            const TSend got = Sends(clock());
            if (got == TSend::Blocked)
                return {TNeed::Room, roomUntil_};
            fresh = !AfterSends(got == TSend::Sent, now);
            if (phase_ == TPhase::Wait)
                return {TNeed::Datagram, deadline_};
            break;
        }
        case TPhase::Wait: {
            const TLinkResult got = link_.ReceiveReady(deadline_, flow_.BlockSize(), clock());
            if (link_.Lost() > 0) {
                flow_.OnLost(link_.Lost());
                fresh = false;
            }
            if (got.Status == TLinkStatus::Received) {
                step_ = flow_.OnDatagram(link_.Packet(), got.Length, clock());
                fresh = false;
                phase_ = TPhase::Carry;
            } else if (state_.Halted()) {
                flow_.OnStop();
                phase_ = TPhase::Done;
            } else if (got.Status == TLinkStatus::WouldBlock) {
                return {TNeed::Datagram, deadline_};
            } else {
                step_ = flow_.OnDeadline(clock());
                fresh = false;
                phase_ = TPhase::Carry;
            }
            break;
        }
        case TPhase::Done:
            return {TNeed::Done, {}};
        }
    }
}

} // namespace velto

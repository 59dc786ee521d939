#include "tftp/FlowDriver.h"

namespace velto {

namespace {

// The step's stamps and completion, then its sends: true when all went out.
bool Carry(const TFlowStep& step, TTransferLink& link, TTransferState& state) {
    RecordStep(step, link, state);
    bool sent =
        step.Packet.Length == 0 || link.Send(static_cast<const std::uint8_t*>(step.Packet.Data),
                                             static_cast<int>(step.Packet.Length));
    sent = sent && (step.BatchCount == 0 || link.SendBatch(step.Batch, step.BatchCount));
    if (step.Aborts)
        state.Aborted = true;
    return sent;
}

} // namespace

void RecordStep(const TFlowStep& step, TTransferLink& link, TTransferState& state) {
    if (step.ClientDone == TFlowStep::TClientDone::Now)
        link.ClientDoneNow();
    else if (step.ClientDone == TFlowStep::TClientDone::AtArrival)
        link.ClientDoneAtArrival();
    if (step.Complete)
        state.Completed();
}

void DriveFlow(TTransferFlow& flow, TTransferLink& link, TTransferState& state) {
    TTransferLink::Clock::time_point deadline = link.Now();
    TFlowStep step = flow.Start(deadline);
    for (;;) {
        if (!Carry(step, link, state) && step.ReportSendFailure) {
            if (state.Halted())
                break;
            step = flow.OnSendFailed(link.Now());
            continue;
        }
        if (step.NotifySent) {
            step = flow.OnSent(link.Now());
            continue;
        }
        if (step.Wait == TFlowStep::TWait::Finish)
            return;
        if (step.Wait == TFlowStep::TWait::After)
            deadline = link.Now() + step.After;
        else if (step.Wait == TFlowStep::TWait::At)
            deadline = step.At;
        const TLinkResult got = link.Receive(deadline, flow.BlockSize());
        if (link.Lost() > 0)
            flow.OnLost(link.Lost());
        if (got.Status == TLinkStatus::Received)
            step = flow.OnDatagram(link.Packet(), got.Length, link.Now());
        else if (state.Halted())
            break;
        else
            step = flow.OnDeadline(link.Now());
    }
    flow.OnStop();
}

} // namespace velto

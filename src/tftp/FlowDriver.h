#pragma once
// DriveFlow: runs a flow to its end on the calling thread through a link: sends what
// each step says, waits for the client's datagrams until the flow's deadline in slices
// of the link's waits (stop and cancel checked before each), and hands every event to
// the flow. The transfer thread's driver; the engine's tests run it on a fake link.

#include "tftp/TransferFlow.h"
#include "tftp/TransferLink.h"
#include "tftp/TransferState.h"

namespace velto {

void DriveFlow(TTransferFlow& flow, TTransferLink& link, TTransferState& state);

// What a step records before its sends, in every driver: when the client was done,
// then the transfer's completion.
void RecordStep(const TFlowStep& step, TTransferLink& link, TTransferState& state);

} // namespace velto

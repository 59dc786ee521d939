#pragma once
// TFlowStepper: runs a flow through a link as DriveFlow does, with the same rules
// (deadlines, the lost-datagram rule, sends that wait up to 2 s for room, the stop and
// cancel checks, OnSendFailed and OnSent), but never waits: each Pump goes as far as
// it can without waiting and says what it waits for next (a datagram or room to send)
// and until when. A runner that waits on many transfers at once pumps a transfer when
// its socket is ready, when the moment it named has come, and once a slice while a
// stop or cancel may have been asked. One thread at a time.

#include <chrono>
#include <cstddef>

#include "tftp/TransferFlow.h"
#include "tftp/TransferLink.h"
#include "tftp/TransferState.h"

namespace velto {

class TFlowStepper {
public:
    using Clock = std::chrono::steady_clock;
    enum class TNeed {
        Datagram, // a datagram from the client, or Until
        Room,     // room in the send buffer, or Until
        Done,     // the flow has ended
    };
    struct TWant {
        TNeed Need = TNeed::Done;
        Clock::time_point Until{};
    };

    TFlowStepper(TTransferFlow& flow, TTransferLink& link, TTransferState& state);

    // The first call starts the flow. A pass that has sent ends there when the flow
    // waits for the answer: it is hardly ever in yet, and a look would cost a system
    // call per block; the runner's wait tells when it is.
    TWant Pump();
    bool Done() const { return phase_ == TPhase::Done; }

private:
    enum class TPhase { Start, Carry, Send, Wait, Done };
    enum class TSend { Sent, Failed, Blocked };

    // The step's stamps and completion, recorded once before its sends.
    void Record();
    TSend Sends(Clock::time_point now);
    // One send of the step's (the single packet or the rest of the batch).
    TSend SendOne(Clock::time_point now, bool batch);
    // What follows the step's sends: another step, a wait, or the end. True when the
    // flow was called.
    bool AfterSends(bool sent, Clock::time_point now);

    TTransferFlow& flow_;
    TTransferLink& link_;
    TTransferState& state_;
    TPhase phase_ = TPhase::Start;
    TFlowStep step_;
    Clock::time_point deadline_{};
    // Sends of the current step: the packet still to go, the batch's datagrams gone,
    // and when the wait for room gives up (zero: not waiting).
    bool packetLeft_ = false;
    std::size_t batchDone_ = 0;
    Clock::time_point roomUntil_{};
};

} // namespace velto

#pragma once
// TWindowRead: a download with a window of blocks (RFC 7440), after the OACK's ACK. A
// whole window goes out in one batch, then the flow waits for the ACK of its last
// block, or of an earlier one (the client saw a gap), and goes on from the block after
// it. The file is read one window ahead while the client works. One thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "tftp/ReadFlow.h"
#include "tftp/WindowRing.h"

namespace velto {

class TWindowRead : public TReadFlow {
public:
    using TReadFlow::TReadFlow;

    TFlowStep OnSent(Clock::time_point now) override;

protected:
    TFlowStep BeginData(Clock::time_point now) override;
    TFlowStep DataDatagram(const std::uint8_t* packet, int length, Clock::time_point now) override;
    TFlowStep DataDeadline(Clock::time_point now) override;
    TFlowStep DataSendFailed(Clock::time_point now) override;

private:
    // The blocks from next_ to the window's end, in one batch.
    TFlowStep SendWindow();
    // The client acknowledged up to block index acked (one past it).
    TFlowStep Advance(std::uint64_t acked);
    // A try that brought no progress: the window again from its start.
    TFlowStep Again();

    std::unique_ptr<TWindowRing> ring_;
    std::vector<TBufferPart> parts_;
    std::uint64_t window_ = 1;
    std::uint64_t base_ = 0;    // the first block not yet acknowledged
    std::uint64_t next_ = 0;    // the next block to send
    std::uint64_t sending_ = 0; // one past the last block of the batch going out
    int failed_ = 0;
    // An ACK of the block before the window asks for the window again (its first block
    // was lost), but so does a stale repeat of the ACK that opened it: it is answered
    // once per window sent after progress or a time-out, so that repeats cannot make
    // every window go out twice.
    bool restartArmed_ = true;
};

} // namespace velto

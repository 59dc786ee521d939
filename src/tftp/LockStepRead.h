#pragma once
// TLockStepRead: a download block by block, each DATA sent in its own exchange and the
// next read once its ACK is in. One thread.

#include <cstdint>

#include "tftp/ReadFlow.h"

namespace velto {

class TLockStepRead : public TReadFlow {
public:
    using TReadFlow::TReadFlow;

protected:
    TFlowStep BeginData(Clock::time_point now) override;
    TFlowStep DataDatagram(const std::uint8_t* packet, int length, Clock::time_point now) override;
    TFlowStep DataDeadline(Clock::time_point now) override;
    TFlowStep DataSendFailed(Clock::time_point now) override;

private:
    // Reads the next block and begins its exchange.
    TFlowStep SendBlock();

    std::uint16_t block_ = 1;
    long read_ = 0; // the bytes of the block in flight
};

} // namespace velto

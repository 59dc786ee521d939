#pragma once
// TLockStepWrite: an upload block by block. Each answer (the OACK or ACK 0 first, then
// the ACK of the block before) goes out up to a number of tries, each followed by a
// wait for the DATA of the awaited block. Small blocks go to the file in pieces of many
// (a block then costs a receive and a send, and a write only now and then), large ones
// as they are accepted; everything is written before the upload is published and the
// last ACK goes out, so a write that fails ends the upload, stored nowhere, if some
// blocks later. After the last ACK, the dally answers repeats of the last DATA packet
// (its ACK was lost) for up to the time-out. One thread.

#include <cstdint>
#include <vector>

#include "tftp/WriteFlow.h"

namespace velto {

class TLockStepWrite : public TWriteFlow {
public:
    using TWriteFlow::TWriteFlow;

    TFlowStep OnDatagram(const std::uint8_t* packet, int length, Clock::time_point now) override;
    TFlowStep OnDeadline(Clock::time_point now) override;
    TFlowStep OnSendFailed(Clock::time_point now) override;

protected:
    TFlowStep BeginUpload(Clock::time_point now, std::uint16_t oackBlockSize,
                          std::uint16_t oackTimeout) override;

private:
    TFlowStep Try();
    TFlowStep TryFailed();
    // The awaited block has arrived.
    TFlowStep Take(const std::uint8_t* packet, int length);
    TFlowStep Dally(const std::uint8_t* packet, int length);
    // Keeps a block's data for the next piece, writing the piece once it is full or
    // the block is the last; false after the ERROR that says a write failed (in step).
    bool StoreBehind(const std::uint8_t* data, std::size_t length, bool last, TFlowStep& step);

    std::vector<std::uint8_t> answer_;
    bool oackAnswer_ = false; // the answer is the OACK
    std::uint16_t block_ = 1; // the block awaited
    int done_ = 0;            // tries of the answer so far
    bool dallying_ = false;
    // Accepted blocks not yet written.
    std::vector<std::uint8_t> behind_;
};

} // namespace velto

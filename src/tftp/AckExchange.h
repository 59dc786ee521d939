#pragma once
// TAckExchange: one lock-step exchange of a download: a packet (an OACK or a DATA
// block) sent up to a number of tries, each followed by a wait of the transfer's
// time-out for the ACK of one block. ACKs of other blocks are passed over with the time
// left (RFC 1123 4.2.3.1: answering them would double every DATA packet from there on);
// an ERROR from the client ends the transfer unanswered (RFC 1350); anything else, a
// send that failed or silence until the deadline costs the try. One thread.

#include <cstddef>
#include <cstdint>

#include "tftp/TransferFlow.h"
#include "tftp/TransferState.h"

namespace velto {

class TAckExchange {
public:
    enum class TResult {
        Waiting, // the step says what comes next
        Acked,   // the awaited ACK arrived
        Ended,   // tries ran out, the transfer was halted, or the client sent an ERROR;
                 // the step finishes the flow
    };

    explicit TAckExchange(TTransferState& state) : state_(state) {}

    // The first try of the packet (its bytes stay in place until the exchange ends),
    // awaiting the ACK of block, with tries tries (1 at least).
    TFlowStep Begin(const std::uint8_t* packet, std::size_t length, std::uint16_t block, int tries);
    TResult OnDatagram(const std::uint8_t* packet, int length, TFlowStep& step);
    // The deadline passed or the send failed.
    TResult OnTryFailed(TFlowStep& step);

private:
    TFlowStep Try();

    TTransferState& state_;
    const std::uint8_t* packet_ = nullptr;
    std::size_t length_ = 0;
    std::uint16_t block_ = 0;
    int tries_ = 1;
    int done_ = 0;
};

} // namespace velto

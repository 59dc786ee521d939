#pragma once
// Steps and small pieces the flows share. One thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tftp/TransferFlow.h"
#include "tftp/TransferState.h"

namespace velto {

// The ERROR that ends the transfer: kept as the one sent, the client done now; packet
// holds its bytes until they are sent.
TFlowStep ErrorStep(TTransferState& state, std::vector<std::uint8_t>& packet, int code,
                    const std::string& text);

// No send; wait until at.
TFlowStep WaitUntil(TFlowStep::Clock::time_point at);

// The OACK values of a request's block size and time-out: 0 for one not asked.
std::uint16_t OAckValue(std::int32_t asked);

} // namespace velto

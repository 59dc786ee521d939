#include "tftp/FlowSteps.h"

#include "tftp/TftpTypes.h"

namespace velto {

TFlowStep ErrorStep(TTransferState& state, std::vector<std::uint8_t>& packet, int code,
                    const std::string& text) {
    state.NoteSentError(code, text);
    packet = BuildErrorPacket(static_cast<std::uint16_t>(code), text);
    TFlowStep step;
    step.ClientDone = TFlowStep::TClientDone::Now;
    step.Packet = TBufferPart{packet.data(), packet.size()};
    return step;
}

TFlowStep WaitUntil(TFlowStep::Clock::time_point at) {
    TFlowStep step;
    step.Wait = TFlowStep::TWait::At;
    step.At = at;
    return step;
}

std::uint16_t OAckValue(std::int32_t asked) {
    return static_cast<std::uint16_t>(asked == -1 ? 0 : asked);
}

} // namespace velto

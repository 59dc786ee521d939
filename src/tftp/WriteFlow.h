#pragma once
// TWriteFlow: what every upload does before its data: the options settled and the
// block size checked, the temporary file staged beside the target; then the derived
// flow (lock-step or windowed) answers the request and takes the data. It also ends an
// upload: the file published under its name, the transfer complete. One thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/StagedUpload.h"
#include "tftp/TransferFlow.h"
#include "tftp/TransferState.h"

namespace velto {

class TWriteFlow : public TTransferFlow {
public:
    explicit TWriteFlow(TTransferState& state) : state_(state) {}

    TFlowStep Start(Clock::time_point now) override;
    std::int32_t BlockSize() const override { return state_.BlockSize; }

protected:
    // The file is staged: the answer to the request goes out. The OACK's values are 0
    // for an option not asked.
    virtual TFlowStep BeginUpload(Clock::time_point now, std::uint16_t oackBlockSize,
                                  std::uint16_t oackTimeout) = 0;

    // The ERROR that ends the transfer.
    TFlowStep Fail(int code, const std::string& text);
    // Stores bytes; false after the ERROR that says so (in step).
    bool Store(const std::uint8_t* data, std::size_t length, TFlowStep& step);
    // The last block is stored: the file takes its name before anybody learns that it
    // is complete; then the last ACK of block goes out. False with the ERROR in step.
    bool Finish(std::uint16_t block, TFlowStep& step);
    int Tries() const { return state_.Request.Settings.BlockRetries; }

    TTransferState& state_;
    fs::StagedUpload file_;
    std::array<std::uint8_t, 4> lastAck_{};

private:
    std::vector<std::uint8_t> error_;
};

} // namespace velto

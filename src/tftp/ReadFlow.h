#pragma once
// TReadFlow: what every download does before its data: the file opened (or the listing
// built), the options settled and, when any is granted, the OACK exchanged for ACK 0.
// Everything that can refuse the read is checked before an OACK goes out, so that the
// OACK means "this will be served": boot loaders (pxelinux, for one) take no ERROR
// after an OACK and keep repeating ACK 0 instead. The data itself is the derived
// flow's (lock-step or windowed). One thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "tftp/AckExchange.h"
#include "tftp/TransferFlow.h"
#include "tftp/TransferSource.h"
#include "tftp/TransferState.h"

namespace velto {

class TReadFlow : public TTransferFlow {
public:
    explicit TReadFlow(TTransferState& state) : state_(state), exchange_(state) {}

    TFlowStep Start(Clock::time_point now) override;
    TFlowStep OnDatagram(const std::uint8_t* packet, int length, Clock::time_point now) override;
    TFlowStep OnDeadline(Clock::time_point now) override;
    TFlowStep OnSendFailed(Clock::time_point now) override;
    std::int32_t BlockSize() const override { return state_.BlockSize; }

protected:
    // The data's events, once the client has taken the transfer up.
    virtual TFlowStep BeginData(Clock::time_point now) = 0;
    virtual TFlowStep DataDatagram(const std::uint8_t* packet, int length,
                                   Clock::time_point now) = 0;
    virtual TFlowStep DataDeadline(Clock::time_point now) = 0;
    virtual TFlowStep DataSendFailed(Clock::time_point now) = 0;

    // The ERROR that ends the transfer.
    TFlowStep Fail(int code, const std::string& text);
    int Tries() const { return state_.Request.Settings.BlockRetries; }

    TTransferState& state_;
    TAckExchange exchange_;
    std::unique_ptr<TTransferSource> source_;

private:
    // The options settled: the block size checked, the client's data begins.
    TFlowStep Settled(Clock::time_point now);
    TFlowStep AfterOAck(TAckExchange::TResult result, TFlowStep step, Clock::time_point now);

    bool negotiating_ = false;
    std::vector<std::uint8_t> oack_;
    std::vector<std::uint8_t> error_;
};

} // namespace velto

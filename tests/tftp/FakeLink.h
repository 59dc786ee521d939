#pragma once
// A transfer link with a clock of its own and a scripted client, for driving the flows
// through exact times: a receive takes no real time, the clock moves to the next
// datagram or by the slice waited; every datagram sent is logged with its time and
// handed to the client script, which answers with datagrams due later. Used from the
// test's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/TestSupport.h"
#include "tftp/TransferLink.h"
#include "tftp/TransferOutcome.h"
#include "tftp/TransferRequest.h"
#include "tftp/TransferState.h"

namespace velto::test {

class FakeLink : public TTransferLink {
public:
    struct Sent {
        long long atMs;
        Bytes packet;
    };

    explicit FakeLink(TTransferState& state) : TTransferLink(state) {}

    // The client: sees each datagram sent to it, at NowMs().
    std::function<void(FakeLink&, const Bytes&)> Client;
    // A datagram from the client, arriving delayMs from now (from someone else when
    // stranger).
    void Deliver(Bytes packet, long long delayMs = 0, bool stranger = false);
    // Milliseconds since the transfer began.
    long long NowMs() const;
    // The next count sends find the send buffer full.
    int FullSends = 0;
    bool Closed = false;
    std::vector<Sent> sent;

    bool Usable() const override { return !Closed; }
    Clock::time_point Now() override { return now_; }
    std::int64_t RealTimeNs() override;
    std::int64_t LastArrivalNs() override { return lastArrivalNs_; }
    TLinkResult ReceiveOnce(std::uint8_t* buffer, int capacity, int waitMs) override;
    TLinkResult SendOnce(const std::uint8_t* data, int length) override;
    TLinkResult SendBatchOnce(const TBufferPart* parts, std::size_t count) override;
    bool WaitForRoom(int waitMs) override;

private:
    struct Arrival {
        Clock::time_point at;
        Bytes packet;
        bool stranger;
    };
    void Log(const std::uint8_t* data, std::size_t length);

    const Clock::time_point origin_ = Clock::time_point(std::chrono::hours(1));
    Clock::time_point now_ = origin_;
    std::vector<Arrival> arrivals_;
    std::int64_t lastArrivalNs_ = 0;
};

// What a flow driven on a fake link did.
struct FlowRun {
    std::vector<FakeLink::Sent> sent;
    TTransferOutcome outcome;
    long long endMs = 0; // when the flow finished
    std::uint64_t retransmissions = 0;
    std::int64_t clientDoneAtMs = -1;
};

// Runs the flow of request (chosen as the transfer would) on a fake link whose client
// is script; Prepare may schedule datagrams before the start.
FlowRun RunOnFakeLink(TTransferRequest request, std::function<void(FakeLink&, const Bytes&)> script,
                      std::function<void(FakeLink&)> prepare = nullptr);

} // namespace velto::test

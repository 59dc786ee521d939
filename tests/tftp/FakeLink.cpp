/*
 * Runs a transfer flow in simulated time, where only waiting moves the clock. A send is recorded
 * and passed straight to the client script, whose replies are queued by due time. ReceiveOnce
 * later takes them from that queue and moves the clock to their arrival. RunOnFakeLink wires
 * state, link and flow together, drives the flow to its end and copies out what the tests compare.
 */
#include "FakeLink.h"

#include <algorithm>
#include <cstring>

#include "tftp/FlowDriver.h"
#include "tftp/TftpTransfer.h"
#include "tftp/TransferFlow.h"

namespace velto::test {

void FakeLink::Deliver(Bytes packet, long long delayMs, bool stranger) {
    arrivals_.push_back({now_ + std::chrono::milliseconds(delayMs), std::move(packet), stranger});
    // Keeps the next datagram due at the front; stability lets those due at the same moment arrive
    // in the order delivered.
    std::stable_sort(arrivals_.begin(), arrivals_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
}

long long FakeLink::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - origin_).count();
}

std::int64_t FakeLink::RealTimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now_ - origin_).count();
}

TLinkResult FakeLink::ReceiveOnce(std::uint8_t* buffer, int capacity, int waitMs) {
    const Clock::time_point until = now_ + std::chrono::milliseconds(std::max(0, waitMs));
    if (arrivals_.empty() || arrivals_.front().at > until) {
        now_ = until;
        return {TLinkStatus::TimedOut};
    }
    Arrival arrival = std::move(arrivals_.front());
    arrivals_.erase(arrivals_.begin());
    // An overdue datagram must not turn the clock back: one due at 10 ms but read at 30 ms leaves
    // it at 30.
    now_ = std::max(now_, arrival.at);
    const int n = static_cast<int>(arrival.packet.size());
    // The datagram is already off the queue and its arrival time has passed, so an oversized one
    // is lost, not retried.
    if (n > capacity)
        return {TLinkStatus::Failed};
    std::memcpy(buffer, arrival.packet.data(), arrival.packet.size());
    if (arrival.stranger)
        return {TLinkStatus::Stranger, n};
    // Reached only for the peer's own datagrams; a stranger's leaves the last arrival time alone.
    lastArrivalNs_ = RealTimeNs();
    return {TLinkStatus::Received, n};
}

void FakeLink::Log(const std::uint8_t* data, std::size_t length) {
    sent.push_back({NowMs(), Bytes(data, data + length)});
    if (Client)
        Client(*this, sent.back().packet);
}

TLinkResult FakeLink::SendOnce(const std::uint8_t* data, int length) {
    if (FullSends > 0) {
        --FullSends;
        return {TLinkStatus::WouldBlock};
    }
    Log(data, static_cast<std::size_t>(length));
    return {TLinkStatus::Received, length};
}

TLinkResult FakeLink::SendBatchOnce(const TBufferPart* parts, std::size_t count) {
    // A refused batch uses up one count, however many parts it holds.
    if (FullSends > 0) {
        --FullSends;
        return {TLinkStatus::WouldBlock};
    }
    for (std::size_t k = 0; k < count; ++k)
        Log(static_cast<const std::uint8_t*>(parts[k].Data), parts[k].Length);
    return {TLinkStatus::Received, static_cast<int>(count)};
}

bool FakeLink::WaitForRoom(int waitMs) {
    if (FullSends == 0)
        return true;
    // Waiting never lowers FullSends; only refused sends do. With 3 and sends alternating with
    // waits, two waits pass time and the third returns at once.
    now_ += std::chrono::milliseconds(waitMs);
    return false;
}

FlowRun RunOnFakeLink(TTransferRequest request, std::function<void(FakeLink&, const Bytes&)> script,
                      std::function<void(FakeLink&)> prepare) {
    TTransferState state(std::move(request));
    FakeLink link(state);
    link.Client = std::move(script);
    if (prepare)
        prepare(link);
    FlowRun run;
    // Set before the flow is driven; if it is never called, clientDoneAtMs stays -1.
    state.OnComplete = [&] { run.clientDoneAtMs = state.ClientDoneAt / 1000000; };
    const std::unique_ptr<TTransferFlow> flow = MakeFlow(state);
    DriveFlow(*flow, link, state);
    run.sent = link.sent;
    run.outcome = state.Outcome();
    run.endMs = link.NowMs();
    run.retransmissions = state.Progress->Retransmissions.load();
    return run;
}

} // namespace velto::test

#pragma once
// TWindowWrite: an upload with a window of blocks (RFC 7440), from its OACK on. The
// client sends a window of DATA packets; this side acknowledges every window-th block
// and the last one. A gap, a repeat or a time-out gets the ACK of the last block
// received in order again, from which the client goes on; a gap that lasts a whole
// window gets it once more, and so does a client that goes quiet while it is owed an
// answer (an OACK with no answer yet goes again each second). The blocks of a window
// are written in one call. After the last ACK, the dally answers repeats. One thread.

#include <array>
#include <cstdint>
#include <vector>

#include "tftp/WriteFlow.h"

namespace velto {

class TWindowWrite : public TWriteFlow {
public:
    using TWriteFlow::TWriteFlow;

    TFlowStep OnDatagram(const std::uint8_t* packet, int length, Clock::time_point now) override;
    TFlowStep OnDeadline(Clock::time_point now) override;
    TFlowStep OnSendFailed(Clock::time_point now) override;
    TFlowStep OnSent(Clock::time_point now) override;
    void OnLost(int count) override;
    void OnStop() override;

protected:
    TFlowStep BeginUpload(Clock::time_point now, std::uint16_t oackBlockSize,
                          std::uint16_t oackTimeout) override;

private:
    // The ACK of the last block in order, or the OACK until a DATA packet came; then
    // the wait.
    TFlowStep Answer();
    // The answer, and a quiet wait of quiet from when it has gone out.
    TFlowStep AnswerOwed(Clock::duration quiet);
    // Until the client is owed an answer for its silence, or the time-out.
    TFlowStep Wait();
    // The next block in order.
    TFlowStep Take(const std::uint8_t* packet, int length, Clock::time_point now);
    // Writes the blocks kept; false with the ERROR in step.
    bool Flush(TFlowStep& step);
    // Ends the flow with the blocks kept written (the ERROR when they could not be).
    TFlowStep FlushAndFinish(TFlowStep step);
    TFlowStep Dally(const std::uint8_t* packet, int length);

    std::vector<std::uint8_t> oack_;
    std::array<std::uint8_t, 4> ack_{};
    // The window's blocks received in order, written when the window is acknowledged.
    std::vector<std::uint8_t> pending_;
    std::size_t pendingBytes_ = 0;
    std::uint16_t lastInOrder_ = 0; // the number of the last block received in order
    bool started_ = false;          // block 1 has arrived
    // A DATA packet has arrived: the client has the OACK. Until then the OACK is the
    // answer; after that ACK 0 sends the client back to block 1 (an OACK repeated then
    // is taken by some clients, atftp among them, for the ACK of the window they sent).
    bool dataSeen_ = false;
    // The client is owed an answer if it stays quiet until quietAt_: packets have
    // arrived since the last answer, or the OACK has had none yet.
    bool owed_ = false;
    Clock::time_point quietAt_{};
    Clock::duration quietAfterSend_{};
    // The wait in force ends at quietAt_, not at the time-out.
    bool quietWait_ = false;
    Clock::time_point deadline_{};
    int failed_ = 0;
    int inWindow_ = 0; // blocks received in order since the last ACK sent
    // One answer per gap, repeat or time-out until the next block in order: a window
    // that arrives out of order, or twice, gets one ACK, not one per packet.
    bool answerArmed_ = true;
    // Blocks ahead passed over since the last answer. A whole window of them means the
    // client never got that answer (lost on the way) and sends on past the gap, as some
    // clients do when their own time-out expires: the answer goes again, once per
    // window, instead of leaving the client to give up long before our time-out.
    int aheadUnanswered_ = 0;
    bool dallying_ = false;
};

} // namespace velto

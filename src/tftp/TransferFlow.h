#pragma once
// TTransferFlow: one way of carrying out a transfer (lock-step or windowed, read or
// write), driven from outside. It is told of events: its start, a datagram from its
// client, its deadline passed, a send that failed or went out, a stop; it answers each
// with a TFlowStep: what to send, what to record first, and when it next wants to hear
// of time, or that it is finished. It never waits and never touches a socket, so a
// thread per transfer (DriveFlow), a test's fake link and clock, or a runner serving
// many transfers can drive the same flow. One thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/BufferPart.h"

namespace velto {

struct TFlowStep {
    using Clock = std::chrono::steady_clock;
    enum class TWait {
        Finish, // the flow has ended: nothing more to hear of
        Keep,   // wait on until the deadline in force
        After,  // a new deadline, this long after the sends are done
        At,     // a new deadline at this moment
    };
    enum class TClientDone { No, Now, AtArrival };

    // Recorded before anything is sent, in this order: when the client was done (now,
    // or when its last datagram arrived), then the transfer's completion.
    TClientDone ClientDone = TClientDone::No;
    bool Complete = false;
    // One datagram to send (Length 0: none), or a batch of them (the flow keeps the
    // bytes and the parts in place until its next event).
    TBufferPart Packet;
    const TBufferPart* Batch = nullptr;
    std::size_t BatchCount = 0;
    // A send that fails is told to the flow (OnSendFailed) instead of waiting; else
    // it is passed over.
    bool ReportSendFailure = false;
    // The transfer is aborted once the sends are done (its last ERROR still goes out).
    bool Aborts = false;
    // Once the sends are done, the flow hears of it (OnSent) before any wait.
    bool NotifySent = false;
    TWait Wait = TWait::Finish;
    Clock::duration After{};
    Clock::time_point At{};

    static TFlowStep Finish() { return {}; }
    static TFlowStep Keep() {
        TFlowStep step;
        step.Wait = TWait::Keep;
        return step;
    }
    static TFlowStep SendThenWait(const std::uint8_t* data, std::size_t length,
                                  Clock::duration after) {
        TFlowStep step;
        step.Packet = TBufferPart{const_cast<std::uint8_t*>(data), length};
        step.Wait = TWait::After;
        step.After = after;
        return step;
    }
    static TFlowStep SendThenWaitUntil(const std::uint8_t* data, std::size_t length,
                                       Clock::time_point at) {
        TFlowStep step = SendThenWait(data, length, {});
        step.Wait = TWait::At;
        step.At = at;
        return step;
    }
};

class TTransferFlow {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~TTransferFlow() = default;

    virtual TFlowStep Start(Clock::time_point now) = 0;
    // A datagram from the client (ERRORs included), taken whole, that arrived at now.
    virtual TFlowStep OnDatagram(const std::uint8_t* packet, int length, Clock::time_point now) = 0;
    virtual TFlowStep OnDeadline(Clock::time_point now) = 0;
    // The step's sends did not all go out (the transfer was not halted).
    virtual TFlowStep OnSendFailed(Clock::time_point now) = 0;
    // The step's sends went out, and it asked to hear of it.
    virtual TFlowStep OnSent(Clock::time_point now) {
        (void)now;
        return TFlowStep::Keep();
    }
    // Datagrams lost during the last wait moved its deadline closer by count slices.
    virtual void OnLost(int count) { (void)count; }
    // The transfer is halted: the flow ends, sending nothing more.
    virtual void OnStop() {}
    // The block size in force: the receive buffer and the longest packet follow it.
    virtual std::int32_t BlockSize() const = 0;
};

} // namespace velto

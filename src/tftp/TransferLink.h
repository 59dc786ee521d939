#pragma once
// TTransferLink: a transfer's way to its client. Its primitives (one receive of at
// most one slice, one send without waiting, a wait for send room, the clocks) are what
// a link over a real socket (TUdpTransferLink) or a test's fake provides; on them it
// builds, once for every link, the waits the flows' driver uses: the sliced receive up
// to a deadline, with the stop and cancel checks before every slice and the
// lost-datagram rule; single and batched sends that wait for room in slices; the last
// word of a halted transfer; the client's ERROR and the stamps of when the client was
// done, kept in the transfer's state. Results are small values, never the system's
// error state. One thread.

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/BufferPart.h"

namespace velto {

class TTransferState;

// Room beyond one block in every receive buffer of a transfer: an ERROR (or any answer
// to an OACK) from the client fits whatever the block size.
constexpr int kReceiveRoom = 1024;

// The receive buffer a transfer of blockSize needs.
inline int ReceiveCapacity(std::int32_t blockSize) {
    return (blockSize > 0 ? blockSize : 0) + kReceiveRoom;
}

enum class TLinkStatus {
    Received,   // a datagram from the client (Length bytes)
    Stranger,   // a datagram from anyone else: no part of this transfer
    TimedOut,   // nothing within the time
    WouldBlock, // no room in the send buffer (or, not waiting, no datagram yet)
    Failed,     // the system refused (Error tells why), or the link is closed
};

struct TLinkResult {
    TLinkStatus Status = TLinkStatus::Failed;
    // Bytes received, or datagrams of a batch sent.
    int Length = 0;
    // The system's error value when Failed; 0 when unknown or none.
    int Error = 0;
};

class TTransferLink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSliceMs = 100;
    static constexpr std::chrono::milliseconds kSlice{kSliceMs};

    explicit TTransferLink(TTransferState& state) : state_(state) {}
    virtual ~TTransferLink() = default;
    TTransferLink(const TTransferLink&) = delete;
    TTransferLink& operator=(const TTransferLink&) = delete;

    // --- The primitives.
    // False when there is no open socket: every send and receive then fails at once.
    virtual bool Usable() const = 0;
    // The clock of deadlines.
    virtual Clock::time_point Now() = 0;
    // Nanoseconds on the real-time clock, and when the last datagram received arrived
    // on that clock (0 when unknown).
    virtual std::int64_t RealTimeNs() = 0;
    virtual std::int64_t LastArrivalNs() = 0;
    // One datagram within waitMs (0: no wait), into buffer.
    virtual TLinkResult ReceiveOnce(std::uint8_t* buffer, int capacity, int waitMs) = 0;
    // One datagram to the client without waiting for room: Received with Length.
    virtual TLinkResult SendOnce(const std::uint8_t* data, int length) = 0;
    // The datagrams from parts[0] on, without waiting for room: how many went out.
    virtual TLinkResult SendBatchOnce(const TBufferPart* parts, std::size_t count) = 0;
    // True when there is room to send within waitMs.
    virtual bool WaitForRoom(int waitMs) = 0;

    // --- Built on them.
    // A wait of W seconds: 10 * W + 1 slices.
    static Clock::duration WaitLength(int waitSec);
    // Waits for a datagram from the client until the deadline, in slices, never past
    // it: Received (Packet() holds it, Length bytes), TimedOut at the deadline, Failed
    // once the transfer is halted or without a socket. A datagram that is lost (empty,
    // failed, longer than a packet of blockSize can be unless an ERROR) moves the
    // deadline one slice closer and is counted in Lost(). A client's ERROR is noted.
    TLinkResult Receive(Clock::time_point& deadline, std::int32_t blockSize);
    // The same without waiting, for a driver that waits on many links at once: what
    // has arrived already, or WouldBlock when nothing has and the deadline is ahead
    // of now (the driver's clock reading, taken once for many links' steps).
    TLinkResult ReceiveReady(Clock::time_point& deadline, std::int32_t blockSize,
                             Clock::time_point now);
    const std::uint8_t* Packet() const { return buffer_.data(); }
    // Datagrams lost during the last Receive.
    int Lost() const { return lost_; }
    // Sends one datagram, waiting up to 2 s in slices for room; false when it did not
    // go out whole or the transfer was halted.
    bool Send(const std::uint8_t* data, int length);
    // The same for several datagrams, one batch.
    bool SendBatch(const TBufferPart* parts, std::size_t count);
    // ERROR 0 with the text to a halted transfer's client, once, with one slice to wait
    // for room; kept as the ERROR sent.
    void SendLastWord(const char* text);
    // Its two halves, for a driver that waits for room elsewhere: the first try, true
    // when it found no room; then, once there is room (or the slice is over), the
    // second and last.
    bool BeginLastWord(const char* text);
    void EndLastWord();
    // The client was done now, or when its last datagram arrived.
    void ClientDoneNow();
    void ClientDoneAtArrival();

private:
    // Waits (a slice at a time) unless given the time to check the deadline against.
    TLinkResult Take(Clock::time_point& deadline, std::int32_t blockSize,
                     const Clock::time_point* now);

    TTransferState& state_;
    std::vector<std::uint8_t> lastWord_;
    std::vector<std::uint8_t> buffer_;
    int lost_ = 0;
};

} // namespace velto

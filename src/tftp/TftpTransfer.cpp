#include "tftp/TftpTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"

namespace velto {

namespace {

constexpr int kSliceMs = 100;
constexpr std::chrono::milliseconds kSlice{kSliceMs};

// A wait of W seconds allows 10 * W slices after the first one.
int SlicesFor(int waitSec) {
    return std::max(0, waitSec) * (1000 / kSliceMs);
}

bool IsErrorPacket(const std::uint8_t* packet, int length) {
    return length >= 2 && ReadU16(packet) == TFTP_ERROR;
}

// Frees the transfer's socket on every way out of Run, exceptions included.
class TSocketRelease {
public:
    explicit TSocketRelease(std::unique_ptr<TBaseUdpSocket>& socket) : socket_(socket) {}
    ~TSocketRelease() { socket_.reset(); }
    TSocketRelease(const TSocketRelease&) = delete;
    TSocketRelease& operator=(const TSocketRelease&) = delete;

private:
    std::unique_ptr<TBaseUdpSocket>& socket_;
};

} // namespace

TTFtpTransferObj::TTFtpTransferObj(bool isRead, std::string fileName, std::int32_t transferSize,
                                   const TEndpoint& peer, std::int32_t timeout,
                                   std::int32_t blockSize, std::uint16_t rxWaitTimeSec)
    : FileName(std::move(fileName)), BlockSize(blockSize), Timeout(timeout),
      RxWaitTimeSec(rxWaitTimeSec), TransferSize(transferSize), IsRead(isRead), Peer(peer) {}

TTFtpTransferObj::~TTFtpTransferObj() = default;

void TTFtpTransferObj::Run() {
    if (Socket)
        return;
    TSocketRelease release(Socket);
    if (OpenedSocket) {
        Socket = std::move(OpenedSocket);
    } else {
        Socket = std::make_unique<TBaseUdpSocket>();
        // Replies leave from the address the client asked, never one the system picks.
        Socket->BindEndpoint = LocalAddress;
        Socket->LocalPort = std::string(1, '0'); // port 0: the system picks a free one
        Socket->KeepArrival = true;              // for ClientDoneAt
        // A socket that does not open stays inactive; every send and receive on it then
        // fails at once and the flow runs out of tries without a packet leaving.
        Socket->Open();
    }
    if (OnSocketOpen)
        OnSocketOpen(Socket->Active() ? Socket->BoundPort() : 0);
    if (!Socket->Active())
        sentErrorText_ = "No socket for the transfer: " + fs::OsErrorText(Socket->OpenError());
    if (IsRead)
        SendFile();
    else
        ReceiveFile();
    if (cancelled_ && !completed_)
        TellCancelled();
    else if (cutShort_ && !completed_)
        TellCutShort();
}

void TTFtpTransferObj::MarkClientDone() {
    ClientDoneAt = RealTimeNs();
}

bool TTFtpTransferObj::StopRequested() const {
    return StopRequest && StopRequest->load(std::memory_order_acquire);
}

bool TTFtpTransferObj::Halted() {
    if (!Aborted) {
        if (StopRequested()) {
            Aborted = true;
            cutShort_ = true;
        } else if (Progress->Cancel.load(std::memory_order_relaxed)) {
            Aborted = true;
            cancelled_ = true;
        }
    }
    return Aborted;
}

bool TTFtpTransferObj::SendPacket(const std::uint8_t* data, int length, int waitSec) {
    if (!Socket || !Socket->Active())
        return false;
    int slices = SlicesFor(waitSec);
    while (!Halted()) {
        // A UDP socket nearly always has room for a datagram: it is sent at once, and
        // only a full send buffer makes it wait for room, in slices like every wait.
        const int sent = Socket->SendNow(data, length, Peer);
        if (sent >= 0)
            return sent == length;
        if (sent != TBaseUdpSocket::kWouldBlock)
            return false;
        if (!Socket->WaitForWrite(kSliceMs) && slices-- <= 0)
            return false;
    }
    return false;
}

TTFtpTransferObj::Clock::duration TTFtpTransferObj::WaitLength(int waitSec) {
    return kSlice * (SlicesFor(waitSec) + 1);
}

TTFtpTransferObj::Clock::time_point TTFtpTransferObj::DeadlineFor(int waitSec) {
    return Clock::now() + WaitLength(waitSec);
}

bool TTFtpTransferObj::ReceivePacket(std::uint8_t* buffer, int& length, int waitSec) {
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + WaitLength(waitSec);
    return ReceiveWithin(buffer, length, deadline, now);
}

bool TTFtpTransferObj::ReceiveWithin(std::uint8_t* buffer, int& length,
                                     Clock::time_point& deadline) {
    return ReceiveWithin(buffer, length, deadline, Clock::now());
}

bool TTFtpTransferObj::ReceiveWithin(std::uint8_t* buffer, int& length, Clock::time_point& deadline,
                                     Clock::time_point now) {
    if (!Socket || !Socket->Active())
        return false;
    // Room for the longest packet of the transfer and for any ERROR the client may send
    // instead, however small the block: an ERROR is never lost for its length.
    const int capacity = std::max(0, BlockSize) + kReceiveRoom;
    const int longestPacket = std::max(0, BlockSize) + 4;
    // Each pass waits one slice at most, in a single receive call, and never past the
    // deadline: whatever arrives meanwhile, a wait of W seconds ends on time. The
    // first pass takes the time the caller has just read; every later one reads it.
    for (bool first = true; !Halted(); first = false) {
        if (!first)
            now = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0)
            return false;
        TEndpoint from;
        const int n = Socket->ReceiveWithin(buffer, capacity, from,
                                            static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (n == TBaseUdpSocket::kTimedOut)
            continue;
        if (n > 0 && from != Peer) {
            // A datagram from anyone else (another port or address) is no part of this
            // transfer: dropped unanswered, without costing a slice.
            continue;
        }
        if (n <= 0 || (n > longestPacket && !IsErrorPacket(buffer, n))) {
            // Empty, failed or longer than a packet of this transfer can be: lost, and
            // it costs a slice of the wait.
            deadline -= kSlice;
            continue;
        }
        length = n;
        // Whoever reads it ends the transfer on an ERROR; what it said is kept.
        if (n >= 4 && ReadU16(buffer) == TFTP_ERROR)
            NoteClientError(buffer, n);
        return true;
    }
    return false;
}

void TTFtpTransferObj::SendError(std::uint16_t code, const std::string& message) {
    // Every ERROR the server sends ends its transfer.
    ClientDoneAt = RealTimeNs();
    sentErrorCode_ = code;
    sentErrorText_ = message;
    const std::vector<std::uint8_t> packet = BuildErrorPacket(code, message);
    SendPacket(packet.data(), static_cast<int>(packet.size()), 2);
}

bool TTFtpTransferObj::SendAck(std::uint16_t block, int waitSec) {
    const std::array<std::uint8_t, 4> packet = BuildAckPacket(block);
    return SendPacket(packet.data(), static_cast<int>(packet.size()), waitSec);
}

bool TTFtpTransferObj::SendOAck(std::uint16_t blockSize, std::uint16_t timeout, int waitSec) {
    const std::vector<std::uint8_t> packet = OAckPacket(blockSize, timeout);
    if (Granted.empty())
        NoteGranted(packet);
    return SendPacket(packet.data(), static_cast<int>(packet.size()), waitSec);
}

std::vector<std::uint8_t> TTFtpTransferObj::OAckPacket(std::uint16_t blockSize,
                                                       std::uint16_t timeout) const {
    std::vector<std::uint8_t> packet = BuildOAckPacket(blockSize, timeout, oackTsize_);
    AppendWindowSizeOption(packet, Window);
    return packet;
}

void TTFtpTransferObj::NoteSizeProbe() {
    if (Aborted && oackTsize_ && clientErrorCode_ == TFTP_ERR_OPTION_REFUSED)
        SizeProbe = true;
}

bool TTFtpTransferObj::WaitAck(std::uint16_t block, int waitSec) {
    // Taken on the first call and reused by every later one of the transfer.
    const std::size_t size = static_cast<std::size_t>(std::max(0, BlockSize)) + 1024;
    if (ackBuffer_.size() < size)
        ackBuffer_.resize(size);
    std::uint8_t* buffer = ackBuffer_.data();
    // One clock read starts the wait and its first receive; each block costs no more.
    Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + WaitLength(waitSec);
    int length = 0;
    while (ReceiveWithin(buffer, length, deadline, now)) {
        if (length >= 4 && ReadU16(buffer) == TFTP_ACK) {
            if (ReadU16(buffer + 2) == block)
                return true;
            // RFC 1123 4.2.3.1: an ACK of another block (a duplicate or a late one)
            // is ignored, and the wait for the awaited one goes on with the time
            // left. Answering it would double every DATA packet from here on.
            now = Clock::now();
            continue;
        }
        // RFC 1350: an ERROR from the client ends the transfer; it is never answered.
        if (IsErrorPacket(buffer, length)) {
            Aborted = true;
            ClientDoneAt = Socket->LastArrival();
        }
        return false;
    }
    return false;
}

} // namespace velto

#pragma once
// Runs one TTFtpTransferObj on a thread of its own against a test client on
// 127.0.0.1, and small client-side helpers for playing TFTP at the wire.
// Used from the test's own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/SocketHeaders.h"

#include "support/TestSupport.h"
#include "tftp/TftpTransfer.h"

namespace velto::test {

struct TransferSetup {
    bool IsRead = true;
    std::string FileName;
    std::int32_t BlockSize = -1;
    std::int32_t Timeout = -1;
    std::uint16_t RxWaitTimeSec = 1;
    std::int32_t BlockRetries = 3;
    bool AllowOverwrite = false;
    bool AllowCreate = true;
    bool SupportDirTxt = true;
    bool AnswerTsize = false;
    std::optional<std::uint64_t> AskedTsize = std::nullopt;
    std::int32_t WindowSize = -1;
    std::int32_t WindowSizeMax = 0;
    // Runs inside OnComplete, on the transfer's thread.
    std::function<void()> OnComplete = nullptr;
    // Uploads stay beneath it; empty: the root of the file's own file system ("/", or
    // its drive on Windows), unless a test confines them.
    std::string RootPath = {};
};

// A row of the option tables: the options a request carries, the first answer it gets
// (nothing: DATA 1 comes first) and the block size and time-out the transfer settles on.
struct NegotiationCase {
    const char* name;
    std::int32_t blockSize, timeout, transferSize;
    bool answerTsize;
    std::optional<std::uint64_t> askedTsize;
    std::optional<Bytes> firstAnswer;
    std::int32_t settledBlockSize, settledTimeout;
    std::int32_t windowSize = -1, windowSizeMax = 0; // asked; the largest this side grants
};
void PrintTo(const NegotiationCase& c, std::ostream* os);
// A transfer of fileName asking c's options; 7 s when no time-out is asked.
TransferSetup NegotiationSetup(const NegotiationCase& c, bool isRead, const std::string& fileName);

// The request the transfer of setup carries out for a client at peer.
TTransferRequest RequestFor(const TransferSetup& setup, const TEndpoint& peer);

class RunningTransfer {
public:
    // Starts the transfer for a client at peer and waits (bounded) for its port.
    RunningTransfer(const TransferSetup& setup, const sockaddr_in& peer);
    // Asks a transfer that is still running to stop, then joins its thread.
    ~RunningTransfer();
    RunningTransfer(const RunningTransfer&) = delete;
    RunningTransfer& operator=(const RunningTransfer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Asks the transfer to stop at its next slice and waits for Run to return.
    void Stop();
    // True once Run has returned; waits up to the limit.
    bool WaitDone(std::chrono::milliseconds limit);
    bool Done() const { return done_.load(); }
    bool Completed() const { return completed_.load(); }
    // The object's fields; read only after WaitDone gave true.
    const TTFtpTransferObj& Object() const { return object_; }

private:
    TTFtpTransferObj object_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> done_{false};
    std::atomic<bool> completed_{false};
    std::atomic<std::uint16_t> openedPort_{0};
    std::atomic<bool> opened_{false};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The next datagram within the limit; a datagram from any other port than from is
// reported as a failure (every answer of a transfer comes from its own port).
std::optional<Bytes> NextFrom(UdpPeer& client, std::uint16_t from,
                              std::chrono::milliseconds limit = 3s);
// True when nothing arrives within the time.
bool Silent(UdpPeer& client, std::chrono::milliseconds time);

// Takes DATA packets from block 1 on, acknowledging each, until a short one;
// checks every block number (wrapping after 65535) and every packet's size. Gives
// the data received.
Bytes Download(UdpPeer& client, std::uint16_t port, int blockSize);
// Sends content as DATA packets, each after the ACK of the one before; the ACK of
// block 0 (or the OACK) must already have been taken. Checks every ACK.
void Upload(UdpPeer& client, std::uint16_t port, const Bytes& content, int blockSize);

} // namespace velto::test

#pragma once
// One TFTP client transfer (a download by RRQ or an upload by WRQ) on a UDP socket of
// its own, driven by an event loop: it checks every received byte against the
// pattern stream and produces uploads from it. Owned and called by one thread.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <netinet/in.h>

namespace velto::bench {

using Clock = std::chrono::steady_clock;

struct TransferPlan {
    bool upload = false;
    std::string name;
    std::uint64_t size = 0; // bytes to expect (download) or to send (upload)
    std::uint64_t seed = 0; // pattern stream of the content
    int blockSize = 0;      // blksize option; 0 sends none and uses 512
    int timeoutOption = 0;  // timeout option in seconds; 0 sends none
    int windowSize = 0;     // windowsize option (RFC 7440); 0 sends none
    sockaddr_in server{};   // where the request goes
    std::chrono::milliseconds retransmit{1000};
    int tries = 5; // sends of one packet before giving up
    // A download ends at its first DATA without acknowledging it: the server's transfer
    // then waits, held, until its own time-out.
    bool hold = false;
};

class ClientSession {
public:
    enum class State { Idle, Running, Done, Failed };

    ClientSession() = default;
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Opens a fresh socket and sends the request; false (state Failed) if the socket
    // cannot be had. The descriptor is Fd() until the transfer ends.
    bool Start(const TransferPlan& plan, Clock::time_point now);
    // Reads every datagram waiting on the socket; scratch must hold 65536 bytes.
    void OnReadable(Clock::time_point now, std::span<std::uint8_t> scratch);
    // Sends the last packet again when its answer is overdue, or fails after the tries.
    void OnTimer(Clock::time_point now, std::span<std::uint8_t> scratch);

    State GetState() const { return state_; }
    // True once the server has answered the request: the transfer is running there.
    bool Answered() const { return serverPort_ != 0; }
    int Fd() const { return fd_; }
    Clock::time_point Deadline() const { return deadline_; }
    const std::string& Error() const { return error_; }
    std::uint64_t Bytes() const { return bytes_; }
    std::uint64_t Retransmits() const { return retransmits_; }
    // Done at its first block with the plan's hold, its socket still open.
    bool Held() const { return held_; }

private:
    void SendRequest(std::span<std::uint8_t> scratch);
    void SendAck(std::uint16_t block);
    void SendData(std::span<std::uint8_t> scratch);
    // Sends the block after index blocks (0-based) and notes whether it is the last.
    void SendBlock(std::uint64_t index, std::span<std::uint8_t> scratch);
    void Send(std::span<const std::uint8_t> packet);
    void HandleOack(std::span<const std::uint8_t> packet, std::span<std::uint8_t> scratch);
    void HandleData(std::span<const std::uint8_t> packet);
    void HandleAck(std::span<const std::uint8_t> packet, std::span<std::uint8_t> scratch);
    void HandleWindowData(std::span<const std::uint8_t> packet);
    void HandleWindowAck(std::uint16_t block, std::span<std::uint8_t> scratch);
    bool AcceptData(std::uint16_t block, std::span<const std::uint8_t> data);
    // Upload with a window: sends blocks blocksDone_+1 onwards, window_ of them or up to
    // the last block.
    void SendWindow(std::span<std::uint8_t> scratch);
    void Fail(std::string why);
    void Finish();
    void CloseSocket();
    void Arm();

    enum class Phase { Request, Transfer };

    TransferPlan plan_;
    State state_ = State::Idle;
    Phase phase_ = Phase::Request;
    int fd_ = -1;
    std::uint16_t serverPort_ = 0; // the server's transfer port once it answered
    int blockSize_ = 512;
    int window_ = 1;                 // granted window; 1 is lock-step
    int inWindow_ = 0;               // download: blocks taken since the last ACK sent
    bool repeatAnswered_ = false;    // download: a gap or repeat got its ACK already
    std::uint64_t windowBlocks_ = 0; // upload: blocks of the window in flight
    std::uint16_t block_ = 0;        // download: last block acknowledged; upload: last sent
    std::uint64_t blocksDone_ = 0;   // blocks moved so far, for the byte offset
    bool lastBlockSent_ = false;
    int sends_ = 0; // sends of the current packet
    Clock::time_point now_{};
    Clock::time_point deadline_{};
    std::uint64_t bytes_ = 0;
    std::uint64_t retransmits_ = 0;
    std::string error_;
    bool held_ = false;
};

} // namespace velto::bench

#pragma once
// A UDP relay on 127.0.0.1 between one TFTP client and a server that drops, repeats
// and delays datagrams in both directions by a seeded random rule, and watches how the
// server's DATA packets follow each other. Runs its own thread; Port and Counters may
// be called from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "support/TestSupport.h"

namespace velto::test {

struct Impairment {
    double loss = 0.0;      // share of datagrams dropped
    double duplicate = 0.0; // share of the others sent twice, the copy a little later
    double delay = 0.0;     // share of the others held back, so later ones overtake them
    std::chrono::milliseconds minDelay{5};
    std::chrono::milliseconds maxDelay{30};
};

struct RelayCounters {
    int fromClient = 0; // datagrams the relay received, per side
    int fromServer = 0;
    int dropped = 0; // both directions
    int duplicated = 0;
    int delayed = 0;
    // ACKs passed on to the server with the same block as the one before: the client's
    // retransmissions and the relay's copies.
    int repeatedAcks = 0;
    int serverData = 0;        // DATA packets the server sent
    int serverDataRepeats = 0; // a DATA packet with the same block as the server's one before
    // Those repeats that came sooner than any time-out of the server allows: a repeat
    // triggered by an ACK instead of a time-out (Sorcerer's Apprentice, RFC 1123 4.2.3.1).
    int serverQuickRepeats = 0;
    // Silences between one datagram reaching the relay and the next (either side): the
    // longest, and how many lasted LongPause or more (a peer waiting out a time-out).
    std::chrono::milliseconds longestPause{0};
    int longPauses = 0;
};

class LossyRelay {
public:
    // Repeats of the server's DATA within this time count as quick: half the shortest
    // time-out a server may use (1 s), far above the relay's own delays.
    static constexpr std::chrono::milliseconds QuickRepeat{500};
    // A silence this long is a time-out of 1 s (the shortest a peer may use) waited out,
    // less the relay's own delays and a loaded machine's slack.
    static constexpr std::chrono::milliseconds LongPause{800};

    // Requests (RRQ, WRQ) go to serverPort; every other datagram of the client goes to
    // the port the server last answered from.
    LossyRelay(std::uint16_t serverPort, std::uint32_t seed, const Impairment& impairment);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // The port the client talks to; it stays the same for the whole transfer.
    std::uint16_t Port() const { return clientSide_.Port(); }
    RelayCounters Counters() const;

private:
    struct Delivery {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order; // keeps datagrams due at the same time in sending order
        int fd;
        sockaddr_in to;
        Bytes packet;
        bool operator>(const Delivery& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };
    void Run(const std::stop_token& stop);
    void FromClient(const Bytes& packet, const sockaddr_in& from);
    void FromServer(const Bytes& packet, const sockaddr_in& from);
    void WatchServerData(const Bytes& packet, std::uint16_t sourcePort);
    void WatchPause();
    // Sends the packet now, later, twice or not at all, as the rule decides.
    void Impair(int fd, const sockaddr_in& to, const Bytes& packet);
    void SendDue();

    const std::uint16_t serverPort_;
    const Impairment impairment_;
    UdpPeer clientSide_;
    UdpPeer serverSide_;

    // Relay thread only.
    std::mt19937 random_;
    std::optional<sockaddr_in> client_;
    std::uint16_t transferPort_ = 0;
    std::optional<std::uint16_t> lastAckBlock_;
    std::uint16_t lastDataPort_ = 0;
    std::optional<std::uint16_t> lastDataBlock_;
    std::chrono::steady_clock::time_point lastDataTime_;
    std::optional<std::chrono::steady_clock::time_point> lastArrival_;
    std::vector<Delivery> pending_; // a heap ordered by due time
    std::uint64_t nextOrder_ = 0;

    mutable std::mutex countersLock_;
    RelayCounters counters_;

    std::jthread thread_; // last: started once everything above exists
};

} // namespace velto::test

// The transfer link's waits, driven directly over a socket the test opens by hand:
// 100 ms slices, strangers, over-long datagrams, the wait for an ACK.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "TransferHarness.h"
#include "tftp/AckExchange.h"
#include "tftp/FlowDriver.h"
#include "tftp/UdpTransferLink.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

// A download's request of blockSize for a client at peer, as the waits see it.
TTransferRequest WaitRequest(const TEndpoint& peer, std::int32_t blockSize) {
    TransferSetup setup;
    setup.BlockSize = blockSize;
    return RequestFor(setup, peer);
}

// Waits for the ACK of one block as a download does, one try long, no packet sent.
class AwaitAck : public TTransferFlow {
public:
    AwaitAck(TTransferState& state, std::uint16_t block)
        : state_(state), exchange_(state), block_(block) {}

    TFlowStep Start(Clock::time_point) override { return exchange_.Begin(nullptr, 0, block_, 1); }
    TFlowStep OnDatagram(const std::uint8_t* packet, int length, Clock::time_point) override {
        TFlowStep step;
        acked = exchange_.OnDatagram(packet, length, step) == TAckExchange::TResult::Acked;
        return acked ? TFlowStep::Finish() : step;
    }
    TFlowStep OnDeadline(Clock::time_point) override {
        TFlowStep step;
        exchange_.OnTryFailed(step);
        return step;
    }
    TFlowStep OnSendFailed(Clock::time_point now) override { return OnDeadline(now); }
    std::int32_t BlockSize() const override { return state_.BlockSize; }

    bool acked = false;

private:
    TTransferState& state_;
    TAckExchange exchange_;
    std::uint16_t block_;
};

// A transfer's state and its link over a socket the test opens by hand.
class OpenedTransfer {
public:
    explicit OpenedTransfer(const sockaddr_in& peer, std::int32_t blockSize = 512, bool open = true)
        : state(WaitRequest(peer, blockSize)), link(state, socket, state.Request.Peer) {
        state.Timeout = 1;
        socket.LocalPort = "0";
        if (open)
            socket.Open();
        port = socket.BoundPort();
    }

    // A datagram from the client within waitSec, as the flows wait for one.
    bool ReceivePacket(int& length, int waitSec) {
        auto deadline = link.Now() + TTransferLink::WaitLength(waitSec);
        const TLinkResult got = link.Receive(deadline, state.BlockSize);
        length = got.Length;
        return got.Status == TLinkStatus::Received;
    }
    Bytes Received(int length) const { return Bytes(link.Packet(), link.Packet() + length); }
    // True when the ACK of block arrives within waitSec.
    bool WaitAck(std::uint16_t block, int waitSec) {
        state.Timeout = waitSec;
        AwaitAck flow(state, block);
        DriveFlow(flow, link, state);
        return flow.acked;
    }

    TTransferState state;
    TBaseUdpSocket socket;
    TUdpTransferLink link;
    std::uint16_t port = 0;
};

// While it exists, a thread sends ACK block from sender to port every 30 ms, at most
// count times.
class AckFlood {
public:
    AckFlood(UdpPeer& sender, std::uint16_t port, std::uint16_t block, int count)
        : thread_([this, &sender, port, block, count] {
              for (int i = 0; i < count && flooding_; ++i) {
                  sender.SendTo(port, AckPacket(block));
                  std::this_thread::sleep_for(30ms);
              }
          }) {}
    ~AckFlood() { Stop(); }
    AckFlood(const AckFlood&) = delete;
    AckFlood& operator=(const AckFlood&) = delete;

    void Stop() {
        flooding_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> flooding_{true};
    std::thread thread_;
};

// Seconds of a call, for loose bounds.
template <typename F> std::chrono::milliseconds Timed(F&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(TransferWait, SilentPeerEndsTheWaitAfterTenSlicesPerSecondPlusOne) {
    UdpPeer client;
    OpenedTransfer t(Loopback(client.Port()));
    int length = -1;
    bool got = true;
    const auto elapsed = Timed([&] { got = t.ReceivePacket(length, 1); });
    EXPECT_FALSE(got);
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LE(elapsed, 2500ms);
}

TEST(TransferWait, StrangersAreDroppedUnansweredAndDoNotShortenTheWait) {
    UdpPeer client;
    UdpPeer stranger;
    OpenedTransfer t(Loopback(client.Port()));
    AckFlood flood(stranger, t.port, 1, 20);
    int length = 0;
    bool got = true;
    const auto elapsed = Timed([&] { got = t.ReceivePacket(length, 1); });
    flood.Stop();
    EXPECT_FALSE(got);
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LE(elapsed, 4000ms);
    EXPECT_TRUE(Silent(stranger, 100ms));

    client.SendTo(t.port, AckPacket(7));
    ASSERT_TRUE(t.ReceivePacket(length, 1));
    EXPECT_EQ(t.Received(length), AckPacket(7));
}

// Whatever keeps arriving, a wait of one second ends after about one second: neither
// strangers nor the client's own stale ACKs can hold a transfer (and its socket, file
// and session) for ever. Strangers still get no answer.
TEST(TransferWait, StreamOfDatagramsCannotStretchTheWait) {
    struct Case {
        const char* label;
        bool fromPeer; // stale ACKs of the client itself, or a stranger's datagrams
    };
    for (const Case& c : {Case{"stranger", false}, Case{"stale ACKs", true}}) {
        SCOPED_TRACE(c.label);
        UdpPeer client;
        UdpPeer stranger;
        OpenedTransfer t(Loopback(client.Port()));
        AckFlood flood(c.fromPeer ? client : stranger, t.port, 4, 200);
        bool acked = true;
        const auto elapsed = Timed([&] { acked = t.WaitAck(5, 1); });
        flood.Stop();
        EXPECT_FALSE(acked);
        EXPECT_GE(elapsed, 1000ms);
        EXPECT_LE(elapsed, 2500ms);
        EXPECT_TRUE(Silent(stranger, 100ms));
    }
}

// With the smallest block, an ERROR is far longer than any packet of the transfer; it
// still ends the transfer at once.
TEST(TransferWait, ErrorLongerThanTheBlockIsTaken) {
    UdpPeer client;
    OpenedTransfer t(Loopback(client.Port()), 8);
    const Bytes error = ErrorPacket(0, "The transfer was cancelled by the user now");
    ASSERT_EQ(error.size(), 47u);
    client.SendTo(t.port, error);
    int length = 0;
    ASSERT_TRUE(t.ReceivePacket(length, 1));
    EXPECT_EQ(t.Received(length), error);

    client.SendTo(t.port, error);
    bool acked = true;
    const auto elapsed = Timed([&] { acked = t.WaitAck(1, 1); });
    EXPECT_FALSE(acked);
    EXPECT_TRUE(t.state.Aborted);
    EXPECT_LE(elapsed, 700ms);
}

TEST(TransferWait, PeerDatagramLongerThanABlockIsLostAndCostsASlice) {
    UdpPeer client;
    OpenedTransfer t(Loopback(client.Port()));
    // 15 of the 20 slices of a two-second wait go on datagrams that cannot be a
    // packet of this transfer (more than block size + 4 bytes).
    for (int i = 0; i < 15; ++i)
        client.SendTo(t.port, PatternBytes(517));
    int length = 0;
    bool got = true;
    const auto elapsed = Timed([&] { got = t.ReceivePacket(length, 2); });
    EXPECT_FALSE(got);
    EXPECT_LE(elapsed, 1700ms); // about 0.6 s instead of 2.1 s

    const Bytes largest = DataPacket(1, PatternBytes(512));
    client.SendTo(t.port, largest);
    ASSERT_TRUE(t.ReceivePacket(length, 1));
    EXPECT_EQ(length, 516);
}

TEST(TransferWait, WithoutASocketOrOnceAbortedNothingWaits) {
    UdpPeer client;
    OpenedTransfer closed(Loopback(client.Port()), 512, false);
    OpenedTransfer aborted(Loopback(client.Port()));
    aborted.state.Aborted = true;
    const Bytes ack = AckPacket(1);
    for (OpenedTransfer* t : {&closed, &aborted}) {
        int length = 0;
        const auto elapsed = Timed([&] {
            EXPECT_FALSE(t->link.Send(ack.data(), 4));
            EXPECT_FALSE(t->ReceivePacket(length, 2));
            EXPECT_FALSE(t->WaitAck(1, 2));
        });
        EXPECT_LE(elapsed, 300ms);
    }
    EXPECT_TRUE(Silent(client, 100ms));
}

TEST(TransferWait, SecondRunWhileTheSocketExistsReturnsAtOnce) {
    UdpPeer client;
    TTFtpTransferObj object(WaitRequest(Loopback(client.Port()), 512));
    object.Socket = std::make_unique<TBaseUdpSocket>();
    object.Socket->LocalPort = "0";
    object.Socket->Open();
    const auto elapsed = Timed([&] { object.Run(); });
    EXPECT_LE(elapsed, 100ms);
    EXPECT_TRUE(object.Socket);
    EXPECT_TRUE(Silent(client, 300ms));
}

TEST(TransferWait, SendPacketLeavesFromTheTransfersOwnPort) {
    UdpPeer client;
    OpenedTransfer t(Loopback(client.Port()));
    const Bytes ack = AckPacket(3);
    EXPECT_TRUE(t.link.Send(ack.data(), 4));
    EXPECT_EQ(NextFrom(client, t.port), ack);
}

struct WaitAckCase {
    const char* name;
    std::vector<Bytes> packets; // sent by the peer before the wait
    bool acked;
    bool aborted;
    bool fullWait; // the whole second passes before the answer
};
void PrintTo(const WaitAckCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitAckTable : public ::testing::TestWithParam<WaitAckCase> {};

// RFC 1123 4.2.3.1: ACKs of other blocks are passed over while the awaited one may
// still come; an ERROR ends the transfer; anything else fails the try at once.
TEST_P(WaitAckTable, JudgesWhatThePeerSends) {
    const WaitAckCase& c = GetParam();
    UdpPeer client;
    OpenedTransfer t(Loopback(client.Port()));
    for (const Bytes& packet : c.packets)
        client.SendTo(t.port, packet);
    bool acked = !c.acked;
    const auto elapsed = Timed([&] { acked = t.WaitAck(5, 1); });
    EXPECT_EQ(acked, c.acked);
    EXPECT_EQ(t.state.Aborted, c.aborted);
    if (c.fullWait)
        EXPECT_GE(elapsed, 1000ms);
    else
        EXPECT_LE(elapsed, 700ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitAckTable,
    ::testing::Values(
        WaitAckCase{"awaited", {AckPacket(5)}, true, false, false},
        WaitAckCase{
            "awaited_after_others", {AckPacket(4), AckPacket(3), AckPacket(5)}, true, false, false},
        WaitAckCase{"only_others", {AckPacket(4), AckPacket(6)}, false, false, true},
        WaitAckCase{"error", {ErrorPacket(0, "stop")}, false, true, false},
        WaitAckCase{"data", {DataPacket(5, {})}, false, false, false},
        WaitAckCase{"too_short", {Bytes{0, 4, 0}}, false, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace velto::test

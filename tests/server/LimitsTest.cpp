// The server's limits at the wire: the block-size cap granted in the OACK instead of
// the size asked, and the cap on transfers running at once, refused from the
// listening port as busy until one of them has ended, for every request of a burst.
#include "ServerFixture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/SocketHeaders.h"

#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Opts = std::vector<std::pair<std::string, std::string>>;

struct CapCase {
    std::string label;
    std::uint16_t opcode;
    int cap;
    std::string asked;
    Bytes answer; // the first packet back
};
void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.label;
}

class BlockSizeCap : public ServerTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(BlockSizeCap, LargerRequestIsGrantedTheCap) {
    const CapCase& c = GetParam();
    module_->BlockSizeMax = c.cap;
    WriteFile(root_ / "a.bin", PatternBytes(3000));
    Start();
    UdpPeer client;
    client.SendTo(Port(), Request(c.opcode, c.opcode == TFTP_RRQ ? "a.bin" : "up.bin", "octet",
                                  Opts{{"blksize", c.asked}}));
    sockaddr_in from{};
    const std::optional<Bytes> answer = OpcodeOf(c.answer) == TFTP_ERROR
                                            ? ReceiveFromPort(client, Port(), 3s)
                                            : ReceiveFromTransfer(client, 3s, &from);
    EXPECT_EQ(answer, c.answer);
    if (OpcodeOf(c.answer) != TFTP_OACK || c.opcode != TFTP_RRQ)
        return;
    client.SendTo(ntohs(from.sin_port), AckPacket(0));
    const std::optional<Bytes> data = ReceiveFromTransfer(client, 3s);
    ASSERT_TRUE(data);
    // The DATA that follows uses the granted size (the whole file when it is smaller).
    const int expected = std::min({std::stoi(c.asked), c.cap, 3000});
    EXPECT_EQ(data->size(), static_cast<std::size_t>(expected) + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockSizeCap,
    ::testing::Values(
        CapCase{"read above the cap", TFTP_RRQ, 1024, "1468", OAckPacket({{"blksize", "1024"}})},
        CapCase{"read below the cap", TFTP_RRQ, 1024, "512", OAckPacket({{"blksize", "512"}})},
        CapCase{"read at the cap", TFTP_RRQ, 1024, "1024", OAckPacket({{"blksize", "1024"}})},
        CapCase{"read largest without cap", TFTP_RRQ, 65464, "65464",
                OAckPacket({{"blksize", "65464"}})},
        CapCase{"write above the cap", TFTP_WRQ, 1024, "8192", OAckPacket({{"blksize", "1024"}})},
        // The written range check comes first: out of range stays refused.
        CapCase{"beyond 65464 still refused", TFTP_RRQ, 1024, "65465",
                ErrorPacket(8, "Bad option value.")},
        CapCase{"below 8 still refused", TFTP_RRQ, 1024, "7", ErrorPacket(8, "Bad option value.")}),
    [](const auto& test) { return TestNameOf(test.param.label); });

class TransferLimit : public ServerTest {};

TEST_F(TransferLimit, RequestOverTheLimitIsBusyUntilOneEnds) {
    module_->MaxTransfers = 1;
    const Bytes content = PatternBytes(700);
    WriteFile(root_ / "a.bin", content);
    Start();

    UdpPeer first;
    sockaddr_in from{};
    ASSERT_EQ(AskTransfer(first, Request(1, "a.bin"), &from),
              DataPacket(1, Bytes(content.begin(), content.begin() + 512)));

    UdpPeer second;
    second.SendTo(Port(), Request(1, "a.bin"));
    EXPECT_EQ(ReceiveFromPort(second, Port(), 3s), ErrorPacket(0, "Server busy, try again later"));
    EXPECT_EQ(module_->RunningTransfers(), 1);

    first.SendTo(ntohs(from.sin_port), AckPacket(1));
    EXPECT_EQ(ReceiveFromTransfer(first, 3s),
              DataPacket(2, Bytes(content.begin() + 512, content.end())));
    first.SendTo(ntohs(from.sin_port), AckPacket(2));
    ASSERT_TRUE(WaitFor([&] { return module_->RunningTransfers() == 0; }, 3s));

    second.SendTo(Port(), Request(1, "a.bin"));
    EXPECT_EQ(ReceiveFromTransfer(second, 3s),
              DataPacket(1, Bytes(content.begin(), content.begin() + 512)));
}

TEST_F(TransferLimit, ZeroMeansNoLimit) {
    module_->MaxTransfers = 0;
    // The unanswered downloads must outlive the five requests, however slowly a busy
    // machine (or Wine) starts them.
    module_->RxWaitTimeSec = 10;
    WriteFile(root_ / "a.bin", PatternBytes(700));
    Start();
    std::vector<std::unique_ptr<UdpPeer>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<UdpPeer>());
        clients.back()->SendTo(Port(), Request(1, "a.bin"));
        const std::optional<Bytes> answer = ReceiveFromTransfer(*clients.back(), 3s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(OpcodeOf(*answer), TFTP_DATA);
    }
    EXPECT_EQ(module_->RunningTransfers(), 5);
}

// Machines booting together send their requests in one burst. Here the main thread
// does not serve while the burst is sent, so every request must wait queued on the
// listening socket: each must still get its answer, none be dropped unread.
TEST_F(TransferLimit, EveryRequestOfABurstIsAnswered) {
    module_->MaxTransfers = 1;
    // The one transfer admitted waits for its ACK past the whole burst, however slowly
    // a sanitizer run serves it: none is admitted after it.
    module_->RxWaitTimeSec = 10;
    WriteFile(root_ / "a.bin", PatternBytes(700));
    Start();
    // More than the system's default queue holds (about 250 such requests on Linux).
    constexpr int kBurst = 400;
    std::vector<std::unique_ptr<UdpPeer>> clients;
    for (int i = 0; i < kBurst; ++i)
        clients.push_back(std::make_unique<UdpPeer>());
    for (const std::unique_ptr<UdpPeer>& client : clients)
        client->SendTo(Port(), Request(1, "a.bin"));
    int data = 0;
    int busy = 0;
    int silent = 0;
    std::string others;
    const Bytes refusal = ErrorPacket(0, "Server busy, try again later");
    // One bound for the whole burst: a dropped request must not cost seconds each.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const Bytes firstBlock = DataPacket(1, PatternBytes(512));
    // A datagram neither from the listening port nor the first block is meant for a
    // socket of another test, now closed, whose port one of these got: 400 sockets
    // are a wide target.
    const auto fromServer = [&](const Bytes& packet, const sockaddr_in& sender) {
        return ntohs(sender.sin_port) == Port() || packet == firstBlock;
    };
    for (const std::unique_ptr<UdpPeer>& client : clients) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const std::optional<Bytes> answer =
            client->ReceiveWhere(std::max(left, 50ms), fromServer, nullptr, true);
        if (!answer)
            ++silent;
        else if (*answer == refusal)
            ++busy;
        else if (*answer == firstBlock)
            ++data;
        else
            others += " [" + std::string(answer->begin(), answer->end()) + "]";
    }
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(busy, kBurst - 1) << "other answers:" << others;
}

} // namespace
} // namespace velto::test

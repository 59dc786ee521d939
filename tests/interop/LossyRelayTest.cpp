// The lossy relay on its own, between plain UDP peers standing in for a client, a
// server's listening port and a transfer's port: which way it forwards, how it
// impairs, and how it counts the server's repeated DATA packets.

#include "interop/LossyRelay.h"

#include <set>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto Limit = std::chrono::milliseconds(2000);

std::uint16_t SourcePort(const sockaddr_in& a) {
    return ntohs(a.sin_port);
}

TEST(LossyRelay, ForwardsRequestsToTheListenerAndTheRestToTheTransferPort) {
    UdpPeer client, listener, transfer;
    LossyRelay relay(listener.Port(), 1, Impairment{});

    client.SendTo(relay.Port(), Request(1, "a.bin"));
    sockaddr_in relayServerSide{};
    auto request = listener.Receive(Limit, &relayServerSide);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, Request(1, "a.bin"));

    // The server answers from a new port; the client sees the relay's port throughout.
    transfer.SendTo(relayServerSide, DataPacket(1, ToBytes("abc")));
    sockaddr_in from{};
    auto data = client.Receive(Limit, &from);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, DataPacket(1, ToBytes("abc")));
    EXPECT_EQ(SourcePort(from), relay.Port());

    client.SendTo(relay.Port(), AckPacket(1));
    auto ack = transfer.Receive(Limit, &from);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, AckPacket(1));
    EXPECT_EQ(SourcePort(from), SourcePort(relayServerSide));
    EXPECT_FALSE(listener.Receive(std::chrono::milliseconds(100)));

    // A refusal from the listening port still reaches the client, and a new request
    // goes to the listener again.
    listener.SendTo(relayServerSide, ErrorPacket(1, "File does not exist."));
    auto error = client.Receive(Limit);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ErrorPacket(1, "File does not exist."));
    client.SendTo(relay.Port(), Request(2, "b.bin"));
    auto second = listener.Receive(Limit);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Request(2, "b.bin"));
}

struct ImpairCase {
    const char* what;
    bool towardsServer;
};

void PrintTo(const ImpairCase& c, std::ostream* out) {
    *out << c.what;
}

class LossyRelayImpairs : public ::testing::TestWithParam<ImpairCase> {};

// Numbered datagrams through a relay with 10% loss, 5% duplication and 5% delay: what
// arrives matches what the relay says it did, and loss, copies and overtaking all occur.
TEST_P(LossyRelayImpairs, DropsDuplicatesAndReorders) {
    UdpPeer client, listener, transfer;
    Impairment rule{0.10, 0.05, 0.05};
    LossyRelay relay(listener.Port(), 7, rule);

    client.SendTo(relay.Port(), Request(1, "a.bin"));
    sockaddr_in relayServerSide{};
    // The request itself may be lost: repeat it until one gets through.
    std::optional<Bytes> request;
    for (int i = 0; i < 20 && !request; ++i) {
        request = listener.Receive(std::chrono::milliseconds(100), &relayServerSide);
        if (!request)
            client.SendTo(relay.Port(), Request(1, "a.bin"));
    }
    ASSERT_TRUE(request);
    // Learn the transfer port, and let the client's address be known: make one
    // packet pass each way.
    std::optional<Bytes> hello;
    for (int i = 0; i < 20 && !hello; ++i) {
        transfer.SendTo(relayServerSide, AckPacket(0));
        hello = client.Receive(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(hello);
    while (client.Receive(std::chrono::milliseconds(100))) {
    }
    const RelayCounters before = relay.Counters();

    const bool toServer = GetParam().towardsServer;
    UdpPeer& sender = toServer ? client : transfer;
    UdpPeer& receiver = toServer ? transfer : client;
    const sockaddr_in target = toServer ? Loopback(relay.Port()) : relayServerSide;
    constexpr int Count = 2000;
    std::vector<int> arrived;
    auto drain = [&](std::chrono::milliseconds limit) {
        while (auto packet = receiver.Receive(limit))
            arrived.push_back((*packet)[2] << 8 | (*packet)[3]);
    };
    auto relayed = [&] {
        const RelayCounters now = relay.Counters();
        return toServer ? now.fromClient - before.fromClient : now.fromServer - before.fromServer;
    };
    for (int i = 0; i < Count; ++i) {
        sender.SendTo(target, AckPacket(static_cast<std::uint16_t>(i)));
        // Keep the sockets' buffers from overflowing, which would be loss of our own:
        // let the relay take each batch, and empty the receiving side.
        if (i % 20 == 19) {
            EXPECT_TRUE(WaitFor([&] { return relayed() == i + 1; }, std::chrono::seconds(5)));
            drain(std::chrono::milliseconds(0));
        }
    }
    drain(std::chrono::milliseconds(300));
    const RelayCounters after = relay.Counters();
    const int dropped = after.dropped - before.dropped;
    const int duplicated = after.duplicated - before.duplicated;

    EXPECT_EQ(static_cast<int>(arrived.size()), Count - dropped + duplicated);
    EXPECT_GT(dropped, Count / 20);
    EXPECT_LT(dropped, Count / 5);
    EXPECT_GT(duplicated, 0);
    std::set<int> distinct(arrived.begin(), arrived.end());
    EXPECT_LT(distinct.size(), arrived.size());
    EXPECT_FALSE(std::is_sorted(arrived.begin(), arrived.end()));
}

INSTANTIATE_TEST_SUITE_P(BothDirections, LossyRelayImpairs,
                         ::testing::Values(ImpairCase{"ClientToServer", true},
                                           ImpairCase{"ServerToClient", false}),
                         [](const auto& test) { return std::string(test.param.what); });

TEST(LossyRelay, CountsRepeatedAcksAndQuickRepeatsOfTheServersData) {
    UdpPeer client, listener, transfer;
    LossyRelay relay(listener.Port(), 1, Impairment{});
    client.SendTo(relay.Port(), Request(1, "a.bin"));
    sockaddr_in relayServerSide{};
    ASSERT_TRUE(listener.Receive(Limit, &relayServerSide));

    auto sendData = [&](std::uint16_t block) {
        transfer.SendTo(relayServerSide, DataPacket(block, ToBytes("x")));
        ASSERT_TRUE(client.Receive(Limit));
    };
    auto sendAck = [&](std::uint16_t block) {
        client.SendTo(relay.Port(), AckPacket(block));
        ASSERT_TRUE(transfer.Receive(Limit));
    };
    sendData(1);
    sendAck(1);
    sendAck(1);  // the client's retransmission
    sendData(1); // at once: a quick repeat
    sendData(2);
    PumpFor(LossyRelay::QuickRepeat + std::chrono::milliseconds(100));
    sendData(2); // after a pause that a time-out could explain
    sendAck(2);
    sendData(3);

    const RelayCounters c = relay.Counters();
    EXPECT_EQ(c.repeatedAcks, 1);
    EXPECT_EQ(c.serverData, 5);
    EXPECT_EQ(c.serverDataRepeats, 2);
    EXPECT_EQ(c.serverQuickRepeats, 1);
}

} // namespace
} // namespace velto::test

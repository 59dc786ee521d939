// TBaseUdpSocket's single-call receive and send (ReceiveWithin, SendNow) on real
// loopback sockets: the time limit, oversized and empty datagrams, a closed socket.
#include "net/BaseUdpSocket.h"

#include <cerrno>
#include <chrono>
#include <string>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Bytes;
using test::UdpPeer;

void OpenOnLoopback(TBaseUdpSocket& socket) {
    socket.LocalPort = std::string(1, '0'); // a literal trips a GCC 12 -Wrestrict false alarm
    socket.SetAdapterAddress("127.0.0.1");
    socket.Open();
    ASSERT_TRUE(socket.Active());
}

TEST(SingleCallIo, NothingQueuedTimesOutAfterTheLimit) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    Bytes buffer(16);
    TEndpoint from;
    for (const int limitMs : {100, 250, 0}) {
        const auto start = Clock::now();
        EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, limitMs), TBaseUdpSocket::kTimedOut)
            << limitMs;
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(limitMs * 9 / 10)) << limitMs;
        EXPECT_LT(waited, std::chrono::milliseconds(limitMs) + 1500ms) << limitMs;
    }
}

TEST(SingleCallIo, ReceivesInOrderDroppingWhatDoesNotFit) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    UdpPeer peer;
    const Bytes fits = test::PatternBytes(16, 2);
    peer.SendTo(socket.BoundPort(), test::PatternBytes(17, 1));
    peer.SendTo(socket.BoundPort(), Bytes{});
    peer.SendTo(socket.BoundPort(), fits);

    Bytes buffer(16);
    TEndpoint from;
    EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 1000), -1);
    EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 1000), 0); // the empty one
    ASSERT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 0), 16);   // queued: no wait
    EXPECT_EQ(buffer, fits);
    EXPECT_EQ(from.Port(), peer.Port());
    EXPECT_EQ(from.Ipv4Address(), INADDR_LOOPBACK);
}

TEST(SingleCallIo, SendNowLeavesFromTheBoundPort) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    UdpPeer peer;
    EXPECT_EQ(socket.SendNow("back", 4, test::Loopback(peer.Port())), 4);
    sockaddr_in source{};
    const auto reply = peer.Receive(2s, &source);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, test::ToBytes("back"));
    EXPECT_EQ(ntohs(source.sin_port), socket.BoundPort());
}

TEST(SingleCallIo, ClosedSocketFailsAtOnce) {
    TBaseUdpSocket socket;
    Bytes buffer(16);
    TEndpoint from;
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 1000), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(socket.SendNow(buffer.data(), 16, test::Loopback(9)), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_LT(Clock::now() - start, 500ms);
}

} // namespace
} // namespace velto

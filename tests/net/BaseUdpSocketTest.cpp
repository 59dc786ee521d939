// TBaseUdpSocket on real loopback sockets: address and port resolution, the options
// set at Open, bounded waits and oversized datagrams; the receive and send tests run
// over both pairs of calls (ReceiveFrom/SendTo and the single-call
// ReceiveWithin/SendNow). What only one system has is tested in the
// BaseUdpSocket{Posix,Win32}Test.cpp files.
#include "net/BaseUdpSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/LoopbackSocket.h"
#include "support/SocketErrors.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Bytes;
using test::OpenOnLoopback;
using test::UdpPeer;

TEST(BaseUdpSocket, ResolveHostAddress) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"1.2.3", "1.2.3"},         // accepted by the dotted-quad check, kept as written
        {"010.0.0.1", "010.0.0.1"}, // not normalised
        {"255.255.255.255", ""},    // equals the no-address value
        {"1x", ""},
        {"localhost", "127.0.0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TBaseUdpSocket::ResolveHostAddress(c.text), c.expected) << c.text;
}

TEST(BaseUdpSocket, ResolvePort) {
    const struct {
        const char* text;
        std::uint16_t expected;
    } cases[] = {
        {"", 0}, {"0", 0}, {"69", 69}, {"65605", 69}, {"-1", 65535},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TBaseUdpSocket::ResolvePort(c.text), c.expected) << c.text;
    for (const char* bad : {"nosuchservicename", "1x", "+"})
        EXPECT_THROW(TBaseUdpSocket::ResolvePort(bad), std::invalid_argument) << bad;
}

TEST(BaseUdpSocket, ResolvePortFindsServiceNames) {
    if (!sock::Start() || ::getservbyname("tftp", nullptr) == nullptr)
        VELTO_SKIP_MISSING_TOOL("no tftp entry in the services database (netbase)");
    EXPECT_EQ(TBaseUdpSocket::ResolvePort("tftp"), 69);
}

TEST(BaseUdpSocket, TtlIsClamped) {
    const struct {
        int written;
        int stored;
    } cases[] = {{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}};
    for (const auto& c : cases) {
        TBaseUdpSocket socket;
        socket.SetTTL(c.written);
        EXPECT_EQ(socket.TTL(), c.stored) << c.written;
    }
}

TEST(BaseUdpSocket, OpenSetsTheOptionsAndBinds) {
    const struct {
        bool reuse;
        bool broadcast;
        int ttl;
    } cases[] = {{false, false, 128}, {true, false, 1}, {false, true, 64}, {true, true, 255}};
    for (const auto& c : cases) {
        TBaseUdpSocket socket;
        socket.ReuseAddress = c.reuse;
        socket.TxBroadcast = c.broadcast;
        socket.SetTTL(c.ttl);
        OpenOnLoopback(socket);
        const TSocketHandle fd = socket.Handle();
        EXPECT_EQ(test::IntOption(fd, SOL_SOCKET, SO_REUSEADDR) != 0, c.reuse);
        EXPECT_EQ(test::IntOption(fd, SOL_SOCKET, SO_BROADCAST) != 0, c.broadcast);
        EXPECT_EQ(test::IntOption(fd, IPPROTO_IP, IP_TTL), c.ttl);
        EXPECT_EQ(test::IntOption(fd, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
        EXPECT_NE(socket.BoundPort(), 0);
        EXPECT_EQ(socket.OpenError(), 0);
        socket.Close();
        EXPECT_FALSE(socket.Active());
        EXPECT_EQ(socket.Handle(), kNoSocket);
        EXPECT_EQ(socket.BoundPort(), 0);
    }
}

TEST(BaseUdpSocket, AdapterAddressChoosesTheBindAddress) {
    const struct {
        const char* adapter;
        std::uint32_t bindAddress; // network order
    } cases[] = {
        {"", htonl(INADDR_ANY)},
        {"127.0.0.1", htonl(INADDR_LOOPBACK)},
        {"localhost", htonl(INADDR_LOOPBACK)},
        {"1x", INADDR_NONE}, // unresolvable: the all-ones address
        {"255.255.255.255", INADDR_NONE},
    };
    for (const auto& c : cases) {
        TBaseUdpSocket socket;
        socket.SetAdapterAddress(c.adapter);
        EXPECT_EQ(socket.BindAddress, c.bindAddress) << c.adapter;
    }
}

TEST(BaseUdpSocket, BindsTheAdapterAddress) {
    for (const char* adapter : {"0.0.0.0", "127.0.0.1"}) {
        TBaseUdpSocket socket;
        socket.LocalPort = "0";
        socket.SetAdapterAddress(adapter);
        socket.Open();
        ASSERT_TRUE(socket.Active()) << adapter;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(::getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&local), &length), 0);
        EXPECT_STREQ(::inet_ntoa(local.sin_addr), adapter);
    }
}

TEST(BaseUdpSocket, FailedOpenLeavesTheSocketClosedWithTheReason) {
    UdpPeer holder;
    TBaseUdpSocket socket;
    socket.LocalPort = std::to_string(holder.Port());
    socket.SetAdapterAddress("127.0.0.1");
    socket.Open();
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(socket.Handle(), kNoSocket);
    EXPECT_EQ(socket.OpenError(), test::AddressInUseError());

    socket.LocalPort = "nosuchservicename";
    EXPECT_THROW(socket.Open(), std::invalid_argument);
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(socket.Handle(), kNoSocket);
    EXPECT_EQ(socket.OpenError(), EINVAL);
}

TEST(BaseUdpSocket, WaitsAreBounded) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    auto start = Clock::now();
    EXPECT_FALSE(socket.WaitForRead(0));
    EXPECT_LT(Clock::now() - start, 500ms);

    start = Clock::now();
    EXPECT_FALSE(socket.WaitForRead(100));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 90ms);
    EXPECT_LT(waited, 2s);

    EXPECT_TRUE(socket.WaitForWrite(0));
}

// The two ways of receiving and sending: the poll-bounded ReceiveFrom/SendTo and the
// single-call ReceiveWithin/SendNow. They differ only in what a wait that ends empty
// and a closed socket give back.
struct IoCalls {
    const char* name;
    int (*receive)(TBaseUdpSocket&, void*, int, TEndpoint&, int timeoutMs);
    int (*send)(TBaseUdpSocket&, const void*, int, const TEndpoint&);
    int timedOut;     // what receive gives when nothing came within its limit
    int closed;       // what either call gives on a closed socket
    bool closedError; // whether it leaves the closed socket's error for sock::LastError
};

// Names the row in the test's output.
void PrintTo(const IoCalls& io, std::ostream* os) {
    *os << io.name;
}

const IoCalls kIoCalls[] = {
    {"ReceiveFromSendTo",
     [](TBaseUdpSocket& s, void* b, int n, TEndpoint& from, int ms) {
         return s.ReceiveFrom(b, n, from, ms);
     },
     [](TBaseUdpSocket& s, const void* d, int n, const TEndpoint& to) {
         return s.SendTo(d, n, to, 1000);
     },
     0, 0, false},
    {"ReceiveWithinSendNow",
     [](TBaseUdpSocket& s, void* b, int n, TEndpoint& from, int ms) {
         return s.ReceiveWithin(b, n, from, ms);
     },
     [](TBaseUdpSocket& s, const void* d, int n, const TEndpoint& to) {
         return s.SendNow(d, n, to);
     },
     TBaseUdpSocket::kTimedOut, -1, true},
};

class BaseUdpSocketIo : public ::testing::TestWithParam<IoCalls> {};

TEST_P(BaseUdpSocketIo, ClosedSocketReturnsAtOnce) {
    const IoCalls& io = GetParam();
    TBaseUdpSocket socket;
    Bytes buffer(16);
    TEndpoint from;
    const auto start = Clock::now();
    EXPECT_FALSE(socket.WaitForRead(-1));
    EXPECT_FALSE(socket.WaitForWrite(-1));
    EXPECT_EQ(io.receive(socket, buffer.data(), 16, from, 1000), io.closed);
    if (io.closedError) {
        EXPECT_EQ(sock::LastError(), test::ClosedSocketError());
    }
    EXPECT_EQ(io.send(socket, buffer.data(), 16, test::Loopback(9)), io.closed);
    if (io.closedError) {
        EXPECT_EQ(sock::LastError(), test::ClosedSocketError());
    }
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_P(BaseUdpSocketIo, NothingQueuedTimesOutAfterTheLimit) {
    const IoCalls& io = GetParam();
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    Bytes buffer(16);
    TEndpoint from;
    for (const int limitMs : {100, 250, 0}) {
        const auto start = Clock::now();
        EXPECT_EQ(io.receive(socket, buffer.data(), 16, from, limitMs), io.timedOut) << limitMs;
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(limitMs * 9 / 10)) << limitMs;
        EXPECT_LT(waited, std::chrono::milliseconds(limitMs) + 1500ms) << limitMs;
    }
}

TEST_P(BaseUdpSocketIo, ReceivesAndAnswersTheSender) {
    const IoCalls& io = GetParam();
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    UdpPeer peer;
    peer.SendTo(socket.BoundPort(), test::ToBytes("hello"));
    EXPECT_TRUE(socket.WaitForRead(-1)); // the datagram is already queued

    Bytes buffer(64);
    TEndpoint from;
    ASSERT_EQ(io.receive(socket, buffer.data(), 64, from, 1000), 5);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), test::ToBytes("hello"));
    EXPECT_EQ(from.Port(), peer.Port());
    EXPECT_EQ(from.Ipv4Address(), INADDR_LOOPBACK);

    EXPECT_EQ(io.send(socket, "back", 4, from), 4);
    sockaddr_in source{};
    const auto reply = peer.Receive(2s, &source);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, test::ToBytes("back"));
    EXPECT_EQ(ntohs(source.sin_port), socket.BoundPort());
}

TEST_P(BaseUdpSocketIo, ReceivesInOrderDroppingWhatDoesNotFit) {
    const IoCalls& io = GetParam();
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    UdpPeer peer;
    const Bytes fits = test::PatternBytes(16, 2);
    peer.SendTo(socket.BoundPort(), test::PatternBytes(17, 1));
    peer.SendTo(socket.BoundPort(), Bytes{});
    peer.SendTo(socket.BoundPort(), fits);

    Bytes buffer(16);
    TEndpoint from;
    EXPECT_EQ(io.receive(socket, buffer.data(), 16, from, 1000), -1);
    EXPECT_EQ(io.receive(socket, buffer.data(), 16, from, 1000), 0); // the empty one
    ASSERT_EQ(io.receive(socket, buffer.data(), 16, from, 0), 16);   // queued: no wait
    EXPECT_EQ(buffer, fits);
    EXPECT_EQ(from.Port(), peer.Port());
    EXPECT_EQ(from.Ipv4Address(), INADDR_LOOPBACK);
}

INSTANTIATE_TEST_SUITE_P(BothCalls, BaseUdpSocketIo, ::testing::ValuesIn(kIoCalls),
                         [](const ::testing::TestParamInfo<IoCalls>& test) {
                             return std::string(test.param.name);
                         });

} // namespace
} // namespace velto

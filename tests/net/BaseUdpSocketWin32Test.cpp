// TBaseUdpSocket where Windows differs: the kernel keeps no arrival stamp, so each
// stamp is a bound read from the clock, a socket shares its port with nobody and is
// not inherited, and an ICMP "port unreachable" does not break the socket's later
// receives.
#include "net/BaseUdpSocket.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/Clock.h"
#include "support/LoopbackSocket.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::OpenOnLoopback;
using test::UdpPeer;

// Read late, a datagram's stamp is never before its arrival with ReceiveTimestamps
// (the clock as the receive returns) and never after it with KeepArrival (the clock
// before the socket was last seen with nothing queued).
TEST(BaseUdpSocket, ArrivalIsBoundedByTheClock) {
    for (const bool everyDatagram : {true, false}) {
        SCOPED_TRACE(everyDatagram ? "ReceiveTimestamps" : "KeepArrival");
        TBaseUdpSocket socket;
        socket.ReceiveTimestamps = everyDatagram;
        socket.KeepArrival = !everyDatagram;
        const std::int64_t beforeOpen = RealTimeNs();
        OpenOnLoopback(socket);
        EXPECT_EQ(socket.LastArrival(), 0); // nothing read yet
        Bytes buffer(16);
        TEndpoint from;
        EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 50), TBaseUdpSocket::kTimedOut);
        UdpPeer peer;
        const std::int64_t beforeSend = RealTimeNs();
        peer.SendTo(socket.BoundPort(), test::ToBytes("x"));
        const std::int64_t afterSend = RealTimeNs();
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 2000), 1);
        const std::int64_t afterReceive = RealTimeNs();
        if (everyDatagram) {
            EXPECT_GE(socket.LastArrival(), beforeSend);
            EXPECT_LE(socket.LastArrival(), afterReceive);
        } else {
            EXPECT_GE(socket.LastArrival(), beforeOpen);
            EXPECT_LE(socket.LastArrival(), afterSend);
        }
    }
}

// A transfer waits for its last ACK; the client sends it, then its next request to
// the listening port. Read in the other order, the ACK's stamp (KeepArrival) still
// comes before the request's (ReceiveTimestamps), as on the wire.
TEST(BaseUdpSocket, StampsKeepTheOrderOfArrivalAcrossSockets) {
    TBaseUdpSocket transfer;
    transfer.KeepArrival = true;
    OpenOnLoopback(transfer);
    TBaseUdpSocket listener;
    listener.ReceiveTimestamps = true;
    OpenOnLoopback(listener);
    UdpPeer client;
    Bytes buffer(16);
    TEndpoint from;
    for (int round = 0; round < 5; ++round) {
        const std::int64_t beforeWait = RealTimeNs();
        ASSERT_EQ(transfer.ReceiveWithin(buffer.data(), 16, from, 10), TBaseUdpSocket::kTimedOut);
        client.SendTo(transfer.BoundPort(), test::ToBytes("ack"));
        client.SendTo(listener.BoundPort(), test::ToBytes("rrq"));
        ASSERT_EQ(listener.ReceiveWithin(buffer.data(), 16, from, 2000), 3);
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(transfer.ReceiveWithin(buffer.data(), 16, from, 2000), 3);
        EXPECT_GE(transfer.LastArrival(), beforeWait) << "round " << round;
        EXPECT_LT(transfer.LastArrival(), listener.LastArrival()) << "round " << round;
    }
}

TEST(BaseUdpSocket, OpenedSocketSharesItsPortWithNobodyAndIsNotInherited) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    EXPECT_NE(test::IntOption(socket.Handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE), 0);
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket.Handle()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

    // A socket asking to share the address still cannot take the port (Windows
    // refuses it with WSAEACCES).
    TBaseUdpSocket intruder;
    intruder.ReuseAddress = true;
    intruder.LocalPort = std::to_string(socket.BoundPort());
    intruder.SetAdapterAddress("127.0.0.1");
    intruder.Open();
    EXPECT_FALSE(intruder.Active());
    EXPECT_NE(intruder.OpenError(), 0);
}

TEST(BaseUdpSocket, UnreachablePeerDoesNotBreakLaterReceives) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    std::uint16_t gonePort = 0;
    {
        UdpPeer gone;
        gonePort = gone.Port();
    }
    // The port is closed now: the system answers with ICMP "port unreachable".
    EXPECT_EQ(socket.SendNow("lost", 4, test::Loopback(gonePort)), 4);
    Bytes buffer(16);
    TEndpoint from;
    EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 200), TBaseUdpSocket::kTimedOut);

    UdpPeer peer;
    peer.SendTo(socket.BoundPort(), test::ToBytes("still"));
    EXPECT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 2000), 5);
    EXPECT_EQ(from.Port(), peer.Port());
}

} // namespace
} // namespace velto

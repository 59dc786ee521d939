// Answers come from the address the client asked: a server listening on every
// address, reached at 127.0.0.2, answers a read, a write and a refusal from 127.0.0.2
// (the system would pick 127.0.0.1 for a client at 127.0.0.1). Also the transfer port
// range, used and exhausted, and IPv6 on the loopback.
#include "ServerFixture.h"

#include <cstring>
#include <string>

#include "net/OwnedSocket.h"
#include "net/SocketHeaders.h"
#include "support/Wine.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

sockaddr_in At(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

std::string AddressOf(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

class AskedAddress : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        module_->SetAdapterAddress("");
        module_->AllowCreate = true;
    }
};

// Wine binds a socket given one local address to every address (so that it hears
// broadcasts, as Windows does) and leaves WSASendMsg's source to the system: whatever
// the server asks, its answers leave from the address the system picks.
constexpr const char* kWineSource =
    "Wine does not send from the local address asked for (bound or given to WSASendMsg)";

TEST_F(AskedAddress, ReadIsAnsweredFromTheAddressAsked) {
    if (RunsUnderWine())
        GTEST_SKIP() << kWineSource;
    WriteFile(root_ / "a.bin", ToBytes("hello"));
    Start();
    UdpPeer client;
    client.SendTo(At("127.0.0.2", Port()), Request(1, "a.bin"));
    sockaddr_in from{};
    EXPECT_EQ(ReceiveFromTransfer(client, 3s, &from), DataPacket(1, ToBytes("hello")));
    EXPECT_EQ(AddressOf(from), "127.0.0.2");
    client.SendTo(from, AckPacket(1));
}

TEST_F(AskedAddress, WriteIsAnsweredFromTheAddressAsked) {
    if (RunsUnderWine())
        GTEST_SKIP() << kWineSource;
    Start();
    UdpPeer client;
    client.SendTo(At("127.0.0.2", Port()), Request(2, "up.bin"));
    sockaddr_in from{};
    EXPECT_EQ(ReceiveFromTransfer(client, 3s, &from), AckPacket(0));
    EXPECT_EQ(AddressOf(from), "127.0.0.2");
    client.SendTo(from, DataPacket(1, ToBytes("x")));
    EXPECT_EQ(ReceiveFromTransfer(client, 3s), AckPacket(1));
}

TEST_F(AskedAddress, RefusalComesFromTheListeningPortAtTheAddressAsked) {
    if (RunsUnderWine())
        GTEST_SKIP() << kWineSource;
    Start();
    UdpPeer client;
    client.SendTo(At("127.0.0.2", Port()), Request(1, "../a.bin"));
    sockaddr_in from{};
    const std::optional<Bytes> answer = client.ReceivePumping(3s, &from);
    EXPECT_EQ(answer, ErrorPacket(2, "Access is denied."));
    EXPECT_EQ(AddressOf(from), "127.0.0.2");
    EXPECT_EQ(ntohs(from.sin_port), Port());
}

TEST_F(AskedAddress, PortRangeIsUsedAndWhenExhaustedRefused) {
    WriteFile(root_ / "a.bin", PatternBytes(2000));
    const std::uint16_t low = PortOutsideEphemeralRange(2);
    module_->PortRangeLow = low;
    module_->PortRangeHigh = static_cast<std::uint16_t>(low + 1);
    Start();
    UdpPeer one, two, three;
    sockaddr_in from{};
    one.SendTo(Port(), Request(1, "a.bin"));
    ASSERT_TRUE(ReceiveFromTransfer(one, 3s, &from));
    const std::uint16_t first = ntohs(from.sin_port);
    two.SendTo(Port(), Request(1, "a.bin"));
    ASSERT_TRUE(ReceiveFromTransfer(two, 3s, &from));
    const std::uint16_t second = ntohs(from.sin_port);
    EXPECT_TRUE(first == low || first == low + 1) << first;
    EXPECT_TRUE(second == low || second == low + 1) << second;
    EXPECT_NE(first, second);
    // Both ports are in use: the third is refused from the listening port.
    three.SendTo(Port(), Request(1, "a.bin"));
    const std::string text = "No free transfer port in the range " + std::to_string(low) + ":" +
                             std::to_string(low + 1) + ", try again later";
    EXPECT_EQ(ReceiveFromPort(three, Port(), 3s), ErrorPacket(0, text));
}

TEST_F(AskedAddress, DualStackServesIpv6AndIpv4Clients) {
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    module_->SetAdapterAddress("::");
    WriteFile(root_ / "a.bin", ToBytes("both"));
    Start();

    const TOwnedSocket owner(::socket(AF_INET6, SOCK_DGRAM, 0));
    ASSERT_TRUE(owner.IsOpen());
    const TSocketHandle fd = owner.Get();
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_addr = in6addr_loopback;
    server.sin6_port = htons(Port());
    const Bytes rrq = Request(1, "a.bin");
    ASSERT_EQ(::sendto(fd, reinterpret_cast<const char*>(rrq.data()), static_cast<int>(rrq.size()),
                       0, reinterpret_cast<sockaddr*>(&server), sizeof server),
              static_cast<int>(rrq.size()));
    // The handler runs on this thread: serve its queue while waiting for the answer.
    const bool ready = WaitFor(
        [fd] {
            pollfd p{fd, POLLIN, 0};
            return sock::Poll(&p, 1, 0) > 0;
        },
        3s);
    std::uint8_t buffer[600];
    sockaddr_in6 from{};
    socklen_t length = sizeof from;
    // Readable: the datagram is there, the receive does not wait.
    const int n =
        ready ? static_cast<int>(::recvfrom(fd, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                                            reinterpret_cast<sockaddr*>(&from), &length))
              : -1;
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(buffer, buffer + n), DataPacket(1, ToBytes("both")));
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&from.sin6_addr));

    UdpPeer client;
    client.SendTo(At("127.0.0.1", Port()), Request(1, "a.bin"));
    sockaddr_in from4{};
    EXPECT_EQ(ReceiveFromTransfer(client, 3s, &from4), DataPacket(1, ToBytes("both")));
    EXPECT_EQ(AddressOf(from4), "127.0.0.1");
}

} // namespace
} // namespace velto::test

// Transfers of more than 65535 blocks: the block number wraps from 65535 to 0, in
// lock-step and within RFC 7440 windows. About 65540 blocks each, so the client side
// is a tight loop on the raw socket.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "net/SocketHeaders.h"

#include "TransferHarness.h"

namespace velto::test {
namespace {

// Blocks of 8 bytes, a size the transfer accepts where 7 is refused, keep a file that runs past
// block 65535 to 65536 * 8 + 20 = 524308 bytes.
constexpr int kBlockSize = 8;
constexpr std::size_t kFileSize = 65536 * kBlockSize + 20; // 65538 full blocks and 4 bytes
// Counts the short last block too. On the wire that block carries 65539 - 65536 = 3, the number
// both tests check once their loops end.
constexpr std::size_t kBlocks = 65539;

// TFTP fields are big-endian: the bytes 1, 2 read as 1 * 256 + 2 = 258. The caller must have at
// least two bytes at p.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// One datagram within two seconds, from the transfer's port; -1 otherwise.
int ReceiveRaw(sock::Handle fd, std::uint16_t port, std::uint8_t* buffer, std::size_t size) {
    pollfd p{fd, POLLIN, 0};
    // The bound turns a stalled transfer into a failed assertion instead of a hung test. A poll
    // error takes the same path as a time-out.
    if (sock::Poll(&p, 1, 2000) <= 0)
        return -1;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const auto n = ::recvfrom(fd, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0,
                              reinterpret_cast<sockaddr*>(&from), &length);
    // A datagram from any other port has already been taken off the socket here, so it fails the
    // caller's check and is not skipped in favour of the next one.
    return n >= 0 && ntohs(from.sin_port) == port ? static_cast<int>(n) : -1;
}

// ASSERT_EQ needs a void function and leaves only this one. After a failed send the caller runs
// on, and the failure is already recorded.
void SendRaw(sock::Handle fd, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    const sockaddr_in to = Loopback(port);
    ASSERT_EQ(::sendto(fd, reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<int>(size));
}

struct WrapCase {
    const char* name;
    std::int32_t timeout;
    int window; // 0: no windowsize option, one ACK a block
};
void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

// A window of -1 means the option was not asked, and a largest window of 0 means none is granted.
// Window 16 lies under both the largest of 64 and the byte cap of 103 for 8-byte blocks, so it is
// granted as asked and WrapOAck can repeat it unchanged.
TransferSetup WrapSetup(const WrapCase& c, bool isRead, const std::string& fileName) {
    return {.IsRead = isRead,
            .FileName = fileName,
            .BlockSize = kBlockSize,
            .Timeout = c.timeout,
            .WindowSize = c.window > 0 ? c.window : -1,
            .WindowSizeMax = c.window > 0 ? 64 : 0};
}

// The OACK granting the case's options.
Bytes WrapOAck(const WrapCase& c) {
    // The tests compare the whole packet, so the options must stand here in the order the transfer
    // writes them: timeout, blksize, windowsize.
    std::vector<std::pair<std::string, std::string>> options = {
        {"timeout", std::to_string(c.timeout)}, {"blksize", std::to_string(kBlockSize)}};
    if (c.window > 0)
        options.push_back({"windowsize", std::to_string(c.window)});
    return OAckPacket(options);
}

// How many blocks go between two ACKs.
std::size_t BlocksPerAck(const WrapCase& c) {
    return c.window > 0 ? static_cast<std::size_t>(c.window) : 1;
}

class WrapAround : public ::testing::TestWithParam<WrapCase> {};

// The client keeps two counters: expected is 16 bits wide and wraps as the wire number does, while
// count goes on past 65535 and decides when an ACK is due. A lost, repeated or misnumbered block
// fails at the first wrong number.
TEST_P(WrapAround, ReadSendsBlock0After65535ThenBlock1) {
    const WrapCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(kFileSize);
    WriteFile(dir / "big.bin", content);
    UdpPeer client;
    RunningTransfer transfer(WrapSetup(c, true, dir / "big.bin"), Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), WrapOAck(c));
    client.SendTo(transfer.Port(), AckPacket(0));

    Bytes received;
    received.reserve(kFileSize);
    std::array<std::uint8_t, 64> packet{};
    std::uint16_t expected = 1;
    std::size_t count = 0;
    for (;;) {
        const int n = ReceiveRaw(client.Fd(), transfer.Port(), packet.data(), packet.size());
        ASSERT_GE(n, 4) << "no DATA after " << count << " blocks";
        ASSERT_EQ(U16(packet.data()), 3);
        ASSERT_EQ(U16(packet.data() + 2), expected) << "after " << count << " blocks";
        received.insert(received.end(), packet.begin() + 4, packet.begin() + n);
        ++count;
        // Data shorter than a block ends the file. The last packet is 8 bytes long, so n - 4 is 4;
        // a full one is 12 bytes.
        const bool last = n - 4 < kBlockSize;
        // With a window of 16, block 65536 closes window 4096 and carries number 0, so its ACK has
        // the same bytes as the one that answered the OACK. Three blocks are left, and the last of
        // them is acknowledged because it is short.
        if (count % BlocksPerAck(c) == 0 || last) {
            // The number is copied as raw bytes from the DATA packet, so it needs no conversion.
            const std::array<std::uint8_t, 4> ack{0, 4, packet[2], packet[3]};
            SendRaw(client.Fd(), transfer.Port(), ack.data(), ack.size());
        }
        if (last)
            break;
        ++expected;
    }
    EXPECT_EQ(count, kBlocks);
    EXPECT_EQ(expected, 3); // ..., 65535, 0, 1, 2, 3
    EXPECT_EQ(received, content);
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(transfer.Completed());
}

// Mirrors the read test with this side sending: block wraps by itself as a 16-bit value, count
// does not. After each window, or each block in lock-step, the ACK must name the block just sent.
TEST_P(WrapAround, WriteAcks65535ThenAwaitsBlock0) {
    const WrapCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(kFileSize);
    UdpPeer client;
    RunningTransfer transfer(WrapSetup(c, false, dir / "big.bin"), Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), WrapOAck(c));

    std::array<std::uint8_t, 4 + kBlockSize> packet{0, 3};
    std::array<std::uint8_t, 64> answer{};
    std::uint16_t block = 1;
    std::size_t count = 0;
    for (std::size_t offset = 0;; offset += kBlockSize, ++block) {
        // At offset 524304 only 4 bytes are left, so the loop ends on a short block. The file size
        // is no multiple of 8, so no empty closing block is needed.
        const std::size_t n = std::min<std::size_t>(kBlockSize, kFileSize - offset);
        packet[2] = static_cast<std::uint8_t>(block >> 8);
        packet[3] = static_cast<std::uint8_t>(block & 0xFF);
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), n, packet.begin() + 4);
        SendRaw(client.Fd(), transfer.Port(), packet.data(), 4 + n);
        ++count;
        if (count % BlocksPerAck(c) == 0 || n < kBlockSize) {
            const int got = ReceiveRaw(client.Fd(), transfer.Port(), answer.data(), answer.size());
            ASSERT_EQ(got, 4) << "no ACK after " << count << " blocks";
            ASSERT_EQ(U16(answer.data()), 4);
            ASSERT_EQ(U16(answer.data() + 2), block) << "after " << count << " blocks";
        }
        if (n < kBlockSize)
            break;
    }
    EXPECT_EQ(count, kBlocks);
    EXPECT_EQ(block, 3);
    ASSERT_TRUE(WaitFor([&] { return transfer.Completed(); }, 2s));
    // A finished upload still dallies to answer repeats; Stop ends that before the file is
    // compared.
    transfer.Stop();
    EXPECT_EQ(ReadFile(dir / "big.bin"), content);
}

INSTANTIATE_TEST_SUITE_P(Table, WrapAround,
                         ::testing::Values(WrapCase{"lock_step", 1, 0},
                                           WrapCase{"window_16", 2, 16}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace velto::test

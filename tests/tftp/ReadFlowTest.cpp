// The read flow at the wire: a client on 127.0.0.1 reading files from a transfer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TransferHarness.h"
#include "platform/FileSystem.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

// Copies the bytes from offset to offset + size. There is no range check, so the range must lie
// within content. A size of 0 at the very end is valid and gives the empty block that closes a
// 512-byte file.
Bytes Slice(const Bytes& content, std::size_t offset, std::size_t size) {
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
}

// The entries of dataSizes must add up to fileSize, because the test cuts the expected payloads
// out of the content one after another. The last entry has to be below 512, since a short block is
// what ends a TFTP read.
struct PlainReadCase {
    std::size_t fileSize;
    std::vector<std::size_t> dataSizes; // the data bytes of each DATA packet, in order
};

class PlainRead : public ::testing::TestWithParam<PlainReadCase> {};

// Works in lockstep: each DATA packet is compared whole, header and payload, and only then
// acknowledged, which lets the next one come.
TEST_P(PlainRead, SendsExactDataPacketsAndEndsOnTheLastAck) {
    const PlainReadCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(c.fileSize);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin"}, Loopback(client.Port()));

    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.dataSizes.size(); ++i) {
        // Block numbers start at 1, so the packet at index 0 is DATA 1.
        const auto block = static_cast<std::uint16_t>(i + 1);
        EXPECT_EQ(NextFrom(client, transfer.Port()),
                  DataPacket(block, Slice(content, offset, c.dataSizes[i])));
        offset += c.dataSizes[i];
        client.SendTo(transfer.Port(), AckPacket(block));
    }
    // The ACK of the short block must end the transfer without a further packet. For 1000 bytes,
    // an empty DATA 3 after the 488-byte block would break the silence.
    EXPECT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(Silent(client, 100ms));
}

// An empty file still takes one empty DATA packet. 512 bytes fill a block exactly, so an empty
// second block must mark the end, while 1000 splits into 512 + 488.
INSTANTIATE_TEST_SUITE_P(Sizes, PlainRead,
                         ::testing::Values(PlainReadCase{0, {0}}, PlainReadCase{512, {512, 0}},
                                           PlainReadCase{1000, {512, 488}}));

// The written options, tsize (with the switch that answers it) and windowsize in one
// table.
class ReadNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The file's 1500 bytes are the "1500" that the table's tsize answers carry, so the two must
// change together.
TEST_P(ReadNegotiation, AcknowledgesRequestedOptionsAndUsesThem) {
    const NegotiationCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(1500);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer(NegotiationSetup(c, true, dir / "f.bin"), Loopback(client.Port()));
    // An OACK has to be confirmed with ACK 0 before DATA 1 may come. Without an expected OACK
    // nothing is taken off the socket here, so Download meets the server's very first packet.
    if (c.firstAnswer) {
        EXPECT_EQ(NextFrom(client, transfer.Port()), *c.firstAnswer);
        client.SendTo(transfer.Port(), AckPacket(0));
    }
    EXPECT_EQ(Download(client, transfer.Port(), c.settledBlockSize), content);
    // The settled values are read only after the transfer has ended. The ASSERT stops the test
    // otherwise, so a transfer that is still running is not inspected.
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_EQ(transfer.Object().BlockSize, c.settledBlockSize);
    EXPECT_EQ(transfer.Object().Timeout, c.settledTimeout);
    // Holds in every row, including those where tsize is asked for and answered.
    EXPECT_FALSE(transfer.Object().SizeProbe);
}

// A -1 in the second or third column means the client sent no such option, and the transfer then
// settles at 512 bytes or a time-out of 7. The OACK lists timeout before blksize whichever is
// asked, and tsize or windowsize follows them. Each window granted here is 1, so one DATA packet
// per ACK still holds.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadNegotiation,
    ::testing::Values(
        NegotiationCase{"none", -1, -1, 0, false, std::nullopt, std::nullopt, 512, 7},
        NegotiationCase{"tsize_only", -1, -1, 1500, false, std::nullopt, std::nullopt, 512, 7},
        NegotiationCase{"blksize_only", 1024, -1, 0, false, std::nullopt,
                        OAckPacket({{"blksize", "1024"}}), 1024, 7},
        NegotiationCase{"timeout_only", -1, 3, 0, false, std::nullopt,
                        OAckPacket({{"timeout", "3"}}), 512, 3},
        NegotiationCase{"both", 1024, 3, 0, false, std::nullopt,
                        OAckPacket({{"timeout", "3"}, {"blksize", "1024"}}), 1024, 3},
        // tsize answered: the file's size, after the written options.
        NegotiationCase{"tsize_off_asked", -1, -1, 0, false, 0, std::nullopt, 512, 7},
        NegotiationCase{"tsize_off_with_blksize", 1024, -1, 0, false, 0,
                        OAckPacket({{"blksize", "1024"}}), 1024, 7},
        NegotiationCase{"tsize_on_not_asked", -1, -1, 0, true, std::nullopt, std::nullopt, 512, 7},
        NegotiationCase{"tsize_on_asked", -1, -1, 0, true, 0, OAckPacket({{"tsize", "1500"}}), 512,
                        7},
        // The client's value does not matter in a read: the answer is the file's size.
        NegotiationCase{"tsize_on_wrong_value", -1, -1, 0, true, 99,
                        OAckPacket({{"tsize", "1500"}}), 512, 7},
        NegotiationCase{"tsize_on_all_three", 1024, 3, 0, true, 0,
                        OAckPacket({{"timeout", "3"}, {"blksize", "1024"}, {"tsize", "1500"}}),
                        1024, 3},
        // windowsize: not granted, exactly the packets of a server without the option;
        // granted, last in the OACK.
        NegotiationCase{"window_off", -1, -1, 0, false, std::nullopt, std::nullopt, 512, 7, 8, 0},
        NegotiationCase{"window_off_with_blksize", 600, -1, 0, false, std::nullopt,
                        OAckPacket({{"blksize", "600"}}), 600, 7, 8, 0},
        NegotiationCase{"window_only", -1, -1, 0, false, std::nullopt,
                        OAckPacket({{"windowsize", "1"}}), 512, 7, 1, 64},
        NegotiationCase{"window_capped_by_largest", -1, -1, 0, false, std::nullopt,
                        OAckPacket({{"windowsize", "1"}}), 512, 7, 1, 1},
        NegotiationCase{"window_after_the_others", 600, 3, 0, false, std::nullopt,
                        OAckPacket({{"timeout", "3"}, {"blksize", "600"}, {"windowsize", "1"}}),
                        600, 3, 1, 8}),
    [](const auto& test) { return std::string(test.param.name); });

// An oack that is set means the options are acknowledged before the refusal. Left empty, the ERROR
// must be the first packet the client gets.
struct RefusalCase {
    const char* name;
    std::string file; // relative to the test folder; "" for an empty FileName
    std::int32_t blockSize;
    std::optional<Bytes> oack;
    Bytes error;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name. Without it, the
// parameter would show up as a dump of raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Only present.bin and folder are created. The rows with missing.bin rely on nothing of that name
// being there.
TEST_P(ReadRefusal, SendsTheErrorAfterAnyOAckAndEnds) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "present.bin", PatternBytes(100));
    ASSERT_TRUE(std::filesystem::create_directory(PathOf(dir / "folder")));
    UdpPeer client;
    // The empty name is passed on as it is. Joined with dir it would turn into a path and no
    // longer test an empty FileName.
    RunningTransfer transfer(
        {.FileName = c.file.empty() ? std::string() : dir / c.file, .BlockSize = c.blockSize},
        Loopback(client.Port()));
    if (c.oack) {
        EXPECT_EQ(NextFrom(client, transfer.Port()), *c.oack);
        client.SendTo(transfer.Port(), AckPacket(0));
    }
    EXPECT_EQ(NextFrom(client, transfer.Port()), c.error);
    EXPECT_TRUE(transfer.WaitDone(1s));
    // The ERROR goes out once: it is neither repeated nor followed by DATA.
    EXPECT_TRUE(Silent(client, 100ms));
}

// RFC 2348 allows block sizes from 8 to 65464, so 4 lies below the range and 65465 just above it.
// Both are echoed in the OACK first and refused with error 8 afterwards. A folder gets the same
// answer as a missing file.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRefusal,
    ::testing::Values(
        RefusalCase{"missing_without_options", "missing.bin", -1, std::nullopt,
                    ErrorPacket(1, "File does not exist.")},
        // Refused before any OACK: the ERROR is the first answer, options or not.
        RefusalCase{"missing_with_options", "missing.bin", 1024, std::nullopt,
                    ErrorPacket(1, "File does not exist.")},
        RefusalCase{"folder", "folder", -1, std::nullopt, ErrorPacket(1, "File does not exist.")},
        RefusalCase{"empty_name", "", -1, std::nullopt, ErrorPacket(1, "Invalid file name.")},
        RefusalCase{"block_size_too_small", "present.bin", 4, OAckPacket({{"blksize", "4"}}),
                    ErrorPacket(8, "Invalid block size requested.")},
        RefusalCase{"block_size_too_large", "present.bin", 65465,
                    OAckPacket({{"blksize", "65465"}}),
                    ErrorPacket(8, "Invalid block size requested.")}),
    [](const auto& test) { return std::string(test.param.name); });

// 3000 bytes at a block size of 1024 make 1024 + 1024 + 952. With the default of 512 the first
// DATA packet would already differ.
TEST(ReadFlow, BlockSize1024AndTimeout3AreAcknowledgedThenUsed) {
    TempDir dir;
    const Bytes content = PatternBytes(3000);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .BlockSize = 1024, .Timeout = 3},
                             Loopback(client.Port()));
    // Spelled out byte by byte, so this check does not depend on the OAckPacket helper: opcode 6,
    // then each name and value closed by its own zero byte, 25 bytes in all.
    const Bytes oack{0,   6,   't', 'i', 'm', 'e', 'o', 'u', 't', 0,   '3', 0, 'b',
                     'l', 'k', 's', 'i', 'z', 'e', 0,   '1', '0', '2', '4', 0};
    EXPECT_EQ(NextFrom(client, transfer.Port()), oack);
    client.SendTo(transfer.Port(), AckPacket(0));
    EXPECT_EQ(NextFrom(client, transfer.Port()), DataPacket(1, Slice(content, 0, 1024)));
    client.SendTo(transfer.Port(), AckPacket(1));
    EXPECT_EQ(NextFrom(client, transfer.Port()), DataPacket(2, Slice(content, 1024, 1024)));
    client.SendTo(transfer.Port(), AckPacket(2));
    // 952 is below the agreed 1024, which makes this the last block, and ACK 3 ends the transfer.
    EXPECT_EQ(NextFrom(client, transfer.Port()), DataPacket(3, Slice(content, 2048, 952)));
    client.SendTo(transfer.Port(), AckPacket(3));
    EXPECT_TRUE(transfer.WaitDone(2s));
}

// The block size picks which packet the client's ERROR answers: -1 sends no option, so DATA 1
// comes first, while 1024 brings an OACK.
struct ClientErrorCase {
    const char* name;
    std::int32_t blockSize;
};
void PrintTo(const ClientErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadClientError : public ::testing::TestWithParam<ClientErrorCase> {};

// RFC 1350: an ERROR from the client ends the transfer; nothing more is sent.
TEST_P(ReadClientError, EndsTheTransferAtOnce) {
    TempDir dir;
    // 2000 bytes need more than one block at either size (four at 512, two at 1024), so there is
    // still data left to send when the ERROR arrives.
    WriteFile(dir / "f.bin", PatternBytes(2000));
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .BlockSize = GetParam().blockSize},
                             Loopback(client.Port()));
    ASSERT_TRUE(NextFrom(client, transfer.Port())); // the OACK or DATA 1
    client.SendTo(transfer.Port(), ErrorPacket(0, "user cancelled"));
    EXPECT_TRUE(transfer.WaitDone(1s));
    // With a one-second time-out a repeat would have come within 1.1 s.
    EXPECT_TRUE(Silent(client, 1500ms));
}

INSTANTIATE_TEST_SUITE_P(Table, ReadClientError,
                         ::testing::Values(ClientErrorCase{"during_data", -1},
                                           ClientErrorCase{"refusing_the_oack", 1024}),
                         [](const auto& test) { return std::string(test.param.name); });

// RFC 1123 4.2.3.1: a duplicate ACK must not make the DATA go out again.
TEST(ReadFlow, DuplicateAckIsIgnoredAndDataRepeatsOnlyAfterTheTimeout) {
    TempDir dir;
    const Bytes content = PatternBytes(1200);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .RxWaitTimeSec = 1},
                             Loopback(client.Port()));
    // The 1200 bytes make blocks of 512, 512 and 176. DATA 2 is thus a full block from the middle
    // of the file, and the transfer cannot end while it is being repeated.
    const Bytes data1 = DataPacket(1, Slice(content, 0, 512));
    const Bytes data2 = DataPacket(2, Slice(content, 512, 512));
    EXPECT_EQ(NextFrom(client, transfer.Port()), data1);
    client.SendTo(transfer.Port(), AckPacket(1));
    EXPECT_EQ(NextFrom(client, transfer.Port()), data2);
    // Taken when DATA 2 has arrived, a little after it was sent. The measured gap can therefore
    // come out slightly under the one-second wait, which is why the check below accepts 900 ms.
    const auto sent = Clock::now();
    // While block 2 is outstanding, ACK 1 is a duplicate and ACK 0 is older still. The 600 ms of
    // silence end well before the one-second repeat is due, so a packet in that time could only be
    // a reaction to these ACKs.
    client.SendTo(transfer.Port(), AckPacket(1));
    client.SendTo(transfer.Port(), AckPacket(0));
    EXPECT_TRUE(Silent(client, 600ms)) << "DATA 2 went out again at once";
    EXPECT_EQ(NextFrom(client, transfer.Port(), 2s), data2);
    EXPECT_GE(Clock::now() - sent, 900ms);
    client.SendTo(transfer.Port(), AckPacket(2));
    EXPECT_EQ(NextFrom(client, transfer.Port()), DataPacket(3, Slice(content, 1024, 176)));
    client.SendTo(transfer.Port(), AckPacket(3));
    EXPECT_TRUE(transfer.WaitDone(2s));
}

// BlockRetries counts all sends of a block, the first included: 3 gives three packets, not one and
// three repeats.
TEST(ReadFlow, SilentClientGetsTheBlockOncePerTryThenSilence) {
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(100));
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .RxWaitTimeSec = 1, .BlockRetries = 3},
                             Loopback(client.Port()));
    std::vector<Clock::time_point> arrivals;
    // The two-second wait is longer than the one-second repeat interval, so the loop ends only
    // when no further repeat comes. By then the wait after the third send has also run out, and
    // Done() can be checked without waiting.
    while (NextFrom(client, transfer.Port(), 2s))
        arrivals.push_back(Clock::now());
    ASSERT_EQ(arrivals.size(), 3u);
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // The bounds lie around the one-second interval: the lower one catches repeats sent too
        // early, the upper one leaves room for a slow machine.
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 900ms);
        EXPECT_LE(arrivals[i] - arrivals[i - 1], 2500ms);
    }
    EXPECT_TRUE(transfer.Done());
}

// The 100-byte file fits in DATA 1, so a single ACK 1 is enough to finish. The stranger sends that
// very packet from another port, and it must not count.
TEST(ReadFlow, StrangersAreDroppedUnanswered) {
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(100));
    UdpPeer client;
    UdpPeer stranger;
    RunningTransfer transfer({.FileName = dir / "f.bin", .RxWaitTimeSec = 1},
                             Loopback(client.Port()));
    ASSERT_TRUE(NextFrom(client, transfer.Port()));
    stranger.SendTo(transfer.Port(), AckPacket(1));
    stranger.SendTo(transfer.Port(), ErrorPacket(0, "not yours"));
    EXPECT_TRUE(Silent(stranger, 300ms));
    // Still running, so neither the stranger's ACK nor its ERROR was taken for the client's. The
    // same ACK 1 from the right port then ends the transfer.
    EXPECT_FALSE(transfer.Done());
    client.SendTo(transfer.Port(), AckPacket(1));
    EXPECT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(Silent(stranger, 100ms));
}

// The 30-second time-out keeps the transfer waiting for ACK 0 far longer than the test allows, so
// finishing within a second shows that the stop interrupts the wait.
TEST(ReadFlow, StopRequestEndsAWaitingTransferWithinASlice) {
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(100));
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .Timeout = 30}, Loopback(client.Port()));
    ASSERT_TRUE(NextFrom(client, transfer.Port())); // the OACK
    const auto asked = Clock::now();
    transfer.Stop();
    EXPECT_LE(Clock::now() - asked, 1s);
    // The stop of program exit: the client is told, once.
    EXPECT_EQ(NextFrom(client, transfer.Port(), 1s), ErrorPacket(0, "Server shutting down"));
    EXPECT_TRUE(Silent(client, 100ms));
}

} // namespace
} // namespace velto::test

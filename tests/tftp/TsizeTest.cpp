// The "tsize" option at the wire, with the switch that answers it on and off: a
// listing's size, the refusal of an upload too large for the disk, and the size probe
// of boot firmware. The size in a download's OACK and the echo in an upload's are rows
// of the negotiation tables in ReadFlowTest and WriteFlowTest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "TransferHarness.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

TEST(TsizeRead, ListingAnswersWithTheListingsSize) {
    TempDir dir;
    WriteFile(dir / "a.bin", PatternBytes(10));
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "dir.txt", .AnswerTsize = true, .AskedTsize = 0},
                             Loopback(client.Port()));
    const std::optional<Bytes> oack = NextFrom(client, transfer.Port());
    ASSERT_TRUE(oack);
    client.SendTo(transfer.Port(), AckPacket(0));
    const Bytes listing = Download(client, transfer.Port(), 512);
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(*oack, OAckPacket({{"tsize", std::to_string(listing.size())}}));
}

struct ProbeCase {
    const char* name;
    bool isRead;
    std::int32_t blockSize;
    std::uint16_t errorCode;
    bool probe;
};
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class TsizeProbe : public ::testing::TestWithParam<ProbeCase> {};

// Boot firmware asks with tsize 0, reads the size from the OACK and ends that
// transfer with ERROR 8: nothing more goes out, and only that answer counts as a probe.
TEST_P(TsizeProbe, ErrorAfterTheOAckEndsTheTransferSilently) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(1500));
    UdpPeer client;
    RunningTransfer transfer({.IsRead = c.isRead,
                              .FileName = dir / (c.isRead ? "f.bin" : "up.bin"),
                              .BlockSize = c.blockSize,
                              .RxWaitTimeSec = 1,
                              .AnswerTsize = true,
                              .AskedTsize = c.isRead ? 0 : 1500},
                             Loopback(client.Port()));
    const std::optional<Bytes> first = NextFrom(client, transfer.Port());
    ASSERT_TRUE(first);
    ASSERT_EQ(ReadU16(first->data()), TFTP_OACK);
    client.SendTo(transfer.Port(), ErrorPacket(c.errorCode, "just the size"));
    EXPECT_TRUE(transfer.WaitDone(1s));
    // A repeat of the OACK would come within the one-second time-out.
    EXPECT_TRUE(Silent(client, 1500ms));
    EXPECT_EQ(transfer.Object().SizeProbe, c.probe);
}

INSTANTIATE_TEST_SUITE_P(Table, TsizeProbe,
                         ::testing::Values(ProbeCase{"read_error_8", true, -1, 8, true},
                                           ProbeCase{"read_with_blksize_error_8", true, 1024, 8,
                                                     true},
                                           ProbeCase{"read_error_0", true, -1, 0, false},
                                           ProbeCase{"write_error_8", false, -1, 8, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(TsizeProbe, ErrorAfterAnOAckWithoutTsizeIsNoProbe) {
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(1500));
    UdpPeer client;
    RunningTransfer transfer(
        {.FileName = dir / "f.bin", .BlockSize = 1024, .AnswerTsize = false, .AskedTsize = 0},
        Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"blksize", "1024"}}));
    client.SendTo(transfer.Port(), ErrorPacket(8, "no"));
    EXPECT_TRUE(transfer.WaitDone(1s));
    EXPECT_FALSE(transfer.Object().SizeProbe);
}

TEST(TsizeWrite, TooLargeForTheDiskIsRefusedWithError3AndTouchesNothing) {
    TempDir dir;
    const Bytes old = ToBytes("old content");
    WriteFile(dir / "up.bin", old);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false,
                              .FileName = dir / "up.bin",
                              .AllowOverwrite = true,
                              .AnswerTsize = true,
                              .AskedTsize = kHuge},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              ErrorPacket(3, "Disk full or allocation exceeded."));
    EXPECT_TRUE(transfer.WaitDone(1s));
    EXPECT_TRUE(Silent(client, 100ms));
    EXPECT_EQ(ReadFile(dir / "up.bin"), old);
}

TEST(TsizeWrite, TooLargeWithTheSwitchOffIsNotJudged) {
    TempDir dir;
    UdpPeer client;
    RunningTransfer transfer(
        {.IsRead = false, .FileName = dir / "up.bin", .AnswerTsize = false, .AskedTsize = kHuge},
        Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(0));
    Upload(client, transfer.Port(), ToBytes("x"), 512);
    transfer.Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), ToBytes("x"));
}

} // namespace
} // namespace velto::test

// The write flow where Linux can make a write fall short: a lowered file-size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "TransferHarness.h"
#include "support/FileSizeLimit.h"

namespace velto::test {
namespace {

// The caller must keep offset + size within content, since nothing here clamps it.
Bytes Slice(const Bytes& content, std::size_t offset, std::size_t size) {
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                 content.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(PathOf(path));
}

// Small blocks are written in pieces of 16 KiB (32 blocks of 512): a write that falls
// short is answered when its piece is written, at the latest with the last block, and
// never with the last ACK.
struct ShortWriteCase {
    std::size_t limit;     // the file-size limit
    std::size_t fileSize;  // the upload
    std::uint16_t failing; // the block answered with the ERROR
};

class ShortWrite : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(ShortWrite, SendsUnableToWriteAndStoresNothing) {
    const ShortWriteCase c = GetParam();
    TempDir dir;
    const std::string path = dir / "up.bin";
    const Bytes content = PatternBytes(c.fileSize);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = path}, Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(0));
    {
        const FileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.Active());
        for (std::uint16_t block = 1;; ++block) {
            const std::size_t offset = (block - 1) * std::size_t{512};
            client.SendTo(
                transfer.Port(),
                DataPacket(block, Slice(content, offset,
                                        std::min<std::size_t>(512, c.fileSize - offset))));
            const std::optional<Bytes> answer = NextFrom(client, transfer.Port());
            if (block == c.failing) {
                EXPECT_EQ(answer, ErrorPacket(0, "Unable to write to the file."));
                break;
            }
            ASSERT_EQ(answer, AckPacket(block));
        }
        EXPECT_TRUE(transfer.WaitDone(1s));
    }
    EXPECT_TRUE(transfer.Object().Aborted);
    EXPECT_FALSE(transfer.Completed());
    EXPECT_FALSE(Exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortWrite,
    ::testing::Values(
        // The last block writes its piece: 3 blocks, the limit inside the second.
        ShortWriteCase{700, 1500, 3},
        // The first piece (blocks 1..32) fits, the second, written with the last
        // block, does not.
        ShortWriteCase{20000, 50 * 512 + 100, 51},
        // The first piece is written with block 32 and falls short.
        ShortWriteCase{10000, 50 * 512 + 100, 32}),
    [](const ::testing::TestParamInfo<ShortWriteCase>& param) {
        return "limit_" + std::to_string(param.param.limit) + "_fails_at_block_" +
               std::to_string(param.param.failing);
    });

} // namespace
} // namespace velto::test

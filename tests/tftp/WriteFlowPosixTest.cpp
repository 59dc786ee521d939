// The write flow where Linux can make a write fall short: a lowered file-size limit.
#include <gtest/gtest.h>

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

TEST(WriteFlow, ShortWriteSendsUnableToWriteAndStoresNothing) {
    TempDir dir;
    const std::string path = dir / "up.bin";
    const Bytes content = PatternBytes(1500);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = path}, Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(0));
    {
        // The limit falls inside block 2: block 1 ends at byte 512 and fits, block 2 would end at
        // 1024, and only 188 of its bytes are below 700.
        const FileSizeLimit limit(700);
        // Without a limit in force block 2 would simply be acknowledged, so the test stops here.
        ASSERT_TRUE(limit.Active());
        client.SendTo(transfer.Port(), DataPacket(1, Slice(content, 0, 512)));
        EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(1));
        client.SendTo(transfer.Port(), DataPacket(2, Slice(content, 512, 512)));
        EXPECT_EQ(NextFrom(client, transfer.Port()),
                  ErrorPacket(0, "Unable to write to the file."));
        // Waited for inside the scope, so the limit object outlives the transfer's work on the
        // file.
        EXPECT_TRUE(transfer.WaitDone(1s));
    }
    EXPECT_TRUE(transfer.Object().Aborted);
    EXPECT_FALSE(transfer.Completed());
    // Block 1 was written and acknowledged, yet no part of it may remain under the name.
    EXPECT_FALSE(Exists(path));
}

} // namespace
} // namespace velto::test

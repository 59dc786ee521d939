// The read flow where Linux can make a file read fail: the process's memory file.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "TransferHarness.h"
#include "platform/FileSystem.h"

namespace velto::test {
namespace {

// A read(2) that fails must not pass for the end of the file. The process's own
// memory file opens as a regular file, and reading it at offset 0 (never mapped)
// fails with EIO.
TEST(ReadFlow, FailingFileReadSendsTheOsTextInsteadOfData) {
    UdpPeer client;
    RunningTransfer transfer({.FileName = "/proc/self/mem"}, Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), ErrorPacket(0, fs::OsErrorText(EIO)));
    EXPECT_TRUE(transfer.WaitDone(1s));
    EXPECT_TRUE(Silent(client, 100ms));
}

} // namespace
} // namespace velto::test

// Transfers of more than 65535 blocks, where the block number runs from 65535 to 0 and
// on: tiny blocks with clients that ask for 8 bytes, and plain 512-byte blocks of a
// file over 32 MiB with clients that ask for no block size.

#include <string>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto ClientLimit = std::chrono::seconds(150);

struct LongCase {
    ClientKind client;
    int blockSize;
    std::size_t size; // a few blocks past 65536 of them
    bool upload;
};

std::string CaseName(const LongCase& c) {
    return TransferCaseName(ClientName(c.client), c.blockSize, c.upload);
}

void PrintTo(const LongCase& c, std::ostream* out) {
    *out << CaseName(c);
}

class LongTransfers : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongTransfers, BlockNumbersWrapAndTheFileArrivesWhole) {
    const LongCase c = GetParam();
    if (auto why = InteropUnavailable(c.client); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    const Bytes content = PatternBytes(c.size, 11);
    WriteFile((c.upload ? here : root) / "long.bin", content);
    ServingDaemon daemon(root.Path(), {"--timeout", "2"});

    ClientTransfer transfer;
    transfer.upload = c.upload;
    transfer.remote = "long.bin";
    transfer.local = here / "long.bin";
    transfer.blockSize = c.blockSize;
    const RunResult run = RunClient(c.client, daemon.Port(), transfer, ClientLimit);
    EXPECT_TRUE(!run.timedOut && run.exitCode == 0) << Describe(run);
    EXPECT_TRUE(ReadFile((c.upload ? root : here) / "long.bin") == content)
        << "the file differs; the client " << Describe(run);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

constexpr std::size_t TinyBlocks = 8 * 75000 + 5;
constexpr std::size_t PlainBlocks = 512 * 65540 + 100;

INSTANTIATE_TEST_SUITE_P(
    Clients, LongTransfers,
    ::testing::Values(LongCase{ClientKind::Curl, 8, TinyBlocks, false},
                      LongCase{ClientKind::Atftp, 8, TinyBlocks, true},
                      LongCase{ClientKind::Busybox, DefaultRequest, PlainBlocks, false},
                      LongCase{ClientKind::TftpHpa, DefaultRequest, PlainBlocks, true}),
    [](const auto& test) { return CaseName(test.param); });

} // namespace
} // namespace velto::test

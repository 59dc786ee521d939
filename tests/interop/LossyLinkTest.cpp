// Transfers over a bad link: the lossy relay drops 10%, repeats 5% and holds back 5%
// of the datagrams in both directions. The file still arrives byte for byte, and the
// server never answers a repeated ACK with its DATA again before a time-out
// (Sorcerer's Apprentice, RFC 1123 4.2.3.1).

#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/LossyRelay.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto ClientLimit = std::chrono::seconds(120);
// A transfer whose last ACK was lost goes on for its tries (10 x 1 s) before the
// daemon can end.
constexpr auto StopLimit = std::chrono::seconds(40);
// curl only downloads here: as an uploader it retransmits its last DATA after 72 s,
// long after the server's dally for a lost last ACK (the 1 s time-out curl itself asked
// for) has ended, so it reports a failure for a file that arrived whole.
//
// 1 MiB in 8192-byte blocks; tftp-hpa asks for no block size, and each of its
// 512-byte blocks lost costs a second, so it moves 64 KiB.
constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t SmallFile = 64 * 1024;
const Impairment BadLink{0.10, 0.05, 0.05};

struct LossyCase {
    ClientKind client;
    int blockSize;
    std::size_t size;
    bool upload;
    std::uint32_t seed;
};

std::string CaseName(const LossyCase& c) {
    return TransferCaseName(ClientName(c.client), c.blockSize, c.upload);
}

void PrintTo(const LossyCase& c, std::ostream* out) {
    *out << CaseName(c);
}

class LossyLink : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyLink, FileArrivesWholeWithoutQuickDataRepeats) {
    const LossyCase c = GetParam();
    if (auto why = InteropUnavailable(c.client); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    const Bytes content = PatternBytes(c.size, c.seed);
    WriteFile((c.upload ? here : root) / "lossy.bin", content);
    ServingDaemon daemon(root.Path(), {"--timeout", "1", "--retries", "10"});
    LossyRelay relay(daemon.Port(), c.seed, BadLink);

    ClientTransfer transfer;
    transfer.upload = c.upload;
    transfer.remote = "lossy.bin";
    transfer.local = here / "lossy.bin";
    transfer.blockSize = c.blockSize;
    transfer.shortTimeouts = true;
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunClient(c.client, relay.Port(), transfer, ClientLimit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const RelayCounters n = relay.Counters();
    std::cout << CaseName(c) << ": " << took.count() << " ms; relayed " << n.fromClient
              << " from the client, " << n.fromServer << " from the server; dropped " << n.dropped
              << ", duplicated " << n.duplicated << ", delayed " << n.delayed << "; ACKs repeated "
              << n.repeatedAcks << "; server DATA " << n.serverData << ", repeated "
              << n.serverDataRepeats << ", quickly " << n.serverQuickRepeats << "\n";

    EXPECT_TRUE(!run.timedOut && run.exitCode == 0) << Describe(run);
    if (c.upload) {
        // busybox ends an upload with success when an ACK of the block before its last
        // arrives after the last DATA went out: a repeated or held-back ACK does that
        // here, and the client is gone while the relay still holds its last DATA. The
        // upload lands once that DATA reaches the server.
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(root / "lossy.bin"); }, 20s))
            << "the upload never landed; the client " << Describe(run);
    }
    EXPECT_TRUE(ReadFile((c.upload ? root : here) / "lossy.bin") == content)
        << "the file differs; the client " << Describe(run);
    EXPECT_GT(n.dropped, 0);
    if (!c.upload) {
        // The server did see repeated ACKs, and none of them made it send DATA again.
        EXPECT_GT(n.repeatedAcks, 0);
        EXPECT_EQ(n.serverQuickRepeats, 0);
    }
    EXPECT_EQ(daemon.Stop(StopLimit), 0) << daemon.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, LossyLink,
    ::testing::Values(LossyCase{ClientKind::Curl, 8192, MiB, false, 101},
                      LossyCase{ClientKind::Atftp, 8192, MiB, false, 103},
                      LossyCase{ClientKind::Atftp, 8192, MiB, true, 104},
                      LossyCase{ClientKind::Busybox, 8192, MiB, false, 105},
                      LossyCase{ClientKind::Busybox, 8192, MiB, true, 106},
                      LossyCase{ClientKind::TftpHpa, DefaultRequest, SmallFile, false, 107},
                      LossyCase{ClientKind::TftpHpa, DefaultRequest, SmallFile, true, 108}),
    [](const auto& test) { return CaseName(test.param); });

} // namespace
} // namespace velto::test

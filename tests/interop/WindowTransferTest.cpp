// RFC 7440 windows with the atftp client against the daemon: downloads and uploads at
// several windows and block sizes, directly and through the lossy relay (10 % lost,
// 5 % repeated, 5 % held back). Every file arrives byte for byte, without a stall.

#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/LossyRelay.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

// Sends one patterned file between the atftp client and a new daemon for each row of parameters,
// then compares the copy with the original held in memory. A row that is lossy puts the relay in
// between, and the client is then given the relay's port instead of the daemon's. The seeds of the
// content and of the relay are computed from the row, so a failing row can be run again with the
// same ones. CaseName labels both the test and the printed duration.
struct WindowCase {
    int window;
    int blockSize;
    bool upload;
    bool lossy;
    std::size_t size;
};

std::string CaseName(const WindowCase& c) {
    return TransferCaseName(std::string(c.lossy ? "Lossy" : "Direct") + "_Window" +
                                std::to_string(c.window),
                            c.blockSize, c.upload);
}

// GoogleTest finds this through the argument's namespace and shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << CaseName(c);
}

class AtftpWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(AtftpWindow, FileArrivesWhole) {
    const WindowCase c = GetParam();
    if (auto why = InteropUnavailable(ClientKind::Atftp); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    const Bytes content = PatternBytes(c.size, static_cast<std::uint32_t>(c.window + c.blockSize));
    // The file starts on the sending side, which is the client's directory for an upload; the
    // comparison below reads the opposite one.
    WriteFile((c.upload ? here : root) / "w.bin", content);
    // The limit of 64 equals the largest window in the table, so this switch lowers none of the
    // requests.
    ServingDaemon daemon(root.Path(), {"--timeout", "1", "--retries", "10", "--allow-overwrite",
                                       "--windowsize-max", "64"});
    // Empty for a direct case. It needs the daemon's port, so it comes after the daemon and is
    // also destroyed before it.
    std::optional<LossyRelay> relay;
    if (c.lossy)
        relay.emplace(daemon.Port(), static_cast<std::uint32_t>(c.window * 7 + c.blockSize),
                      Impairment{0.10, 0.05, 0.05});

    const ClientTransfer transfer{.upload = c.upload,
                                  .remote = "w.bin",
                                  .local = here / "w.bin",
                                  .blockSize = c.blockSize,
                                  .shortTimeouts = true,
                                  .windowSize = c.window};
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunClient(ClientKind::Atftp, relay ? relay->Port() : daemon.Port(),
                                    transfer, std::chrono::seconds(120));
    std::cout << CaseName(c) << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
    // Not an ASSERT: after a failed client the file and the daemon's exit status are still
    // checked.
    EXPECT_TRUE(!run.timedOut && run.exitCode == 0) << Describe(run);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both files on a
    // mismatch.
    EXPECT_TRUE(ReadFile((c.upload ? root : here) / "w.bin") == content)
        << "the file differs; the client " << Describe(run);
    EXPECT_EQ(daemon.Stop(std::chrono::seconds(40)), 0) << daemon.Stderr();
}

constexpr std::size_t KiB = 1024;

// Both kinds of ending occur: 300 KiB is exactly 600 blocks of 512, so an empty block has to close
// the transfer, while 1024 KiB at 1468 is 714 blocks and a short one of 424 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, AtftpWindow,
                         ::testing::Values(WindowCase{4, 512, false, false, 300 * KiB},
                                           WindowCase{16, 1468, false, false, 1024 * KiB},
                                           WindowCase{64, 8192, false, false, 1024 * KiB},
                                           WindowCase{8, 512, true, false, 300 * KiB},
                                           WindowCase{32, 8192, true, false, 1024 * KiB},
                                           WindowCase{1, 1468, false, true, 64 * KiB},
                                           WindowCase{8, 512, false, true, 128 * KiB},
                                           WindowCase{16, 1468, false, true, 256 * KiB},
                                           WindowCase{64, 8192, false, true, 512 * KiB},
                                           WindowCase{8, 1468, true, true, 256 * KiB},
                                           WindowCase{64, 8192, true, true, 256 * KiB}),
                         [](const auto& test) { return CaseName(test.param); });

} // namespace
} // namespace velto::test

// The relay sweep of RFC 7440 windows: the atftp client downloads and uploads through
// the lossy relay (10 % lost, 5 % repeated, 5 % held back) at a window and a block
// size. Each file arrives byte for byte, without a stall, and a lost packet costs at
// most one time-out: the relay counts no more silences of a time-out's length than
// packets it dropped, and none much longer than one time-out.
// atftp gives up on a download when an OACK reaches it after it has acknowledged one
// (it prints "unexpected OACK"): the relay's copy of the OACK, or the server's
// retransmission after two lost ACKs of block 0, which is what RFC 1350 asks of it.
// Such a case is reported apart as the client's own failure, not counted against the
// server.
// CI runs a few representative cases; the whole sweep (windows 1..64 x block sizes 8,
// 512, 1468, 8192, 65464 x both directions) runs by hand with scripts/window-sweep,
// which reports every failure and the slowest case.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/LossyRelay.h"
#include "interop/TftpClients.h"
#include "support/DaemonProcess.h"
#include "support/TestSupport.h"
#include "tftp/TftpWindow.h"

namespace velto::test {
namespace {

using std::chrono::milliseconds;

constexpr int WindowSizeMax = 64;
constexpr auto ClientLimit = std::chrono::seconds(120);
// An upload whose client gave up waits out its tries before the daemon can end.
constexpr auto StopLimit = std::chrono::seconds(40);
// Both sides wait 1 s for an answer (the daemon's --timeout 1, atftp's --tftp-timeout
// 1), so one silence longer than two of those is a loss that cost more than one.
constexpr milliseconds LongestAllowedPause{2000};
const Impairment BadLink{0.10, 0.05, 0.05};

struct SweepCase {
    int window;
    int blockSize;
    bool upload;
};

std::string CaseName(const SweepCase& c) {
    return TransferCaseName("Window" + std::to_string(c.window), c.blockSize, c.upload);
}

void PrintTo(const SweepCase& c, std::ostream* out) {
    *out << CaseName(c);
}

struct SweepResult {
    std::string failure;      // empty: the case passed
    bool clientQuirk = false; // atftp gave up on a repeated OACK
    milliseconds duration{0};
    std::size_t size = 0;
    RelayCounters relay;
};

// Three whole windows of the window granted and a short last block: every file ends
// in the middle of a window, and a window of 64 goes out more than once.
std::size_t FileSize(const SweepCase& c) {
    const auto granted = static_cast<std::size_t>(
        std::max(1, GrantWindowSize(c.window, WindowSizeMax, c.blockSize)));
    const auto block = static_cast<std::size_t>(c.blockSize);
    return 3 * granted * block + block / 2;
}

SweepResult RunSweepCase(const SweepCase& c) {
    SweepResult result;
    result.size = FileSize(c);
    TempDir root, here;
    const auto seed = static_cast<std::uint32_t>(c.window * 7 + c.blockSize + (c.upload ? 1 : 0));
    const Bytes content = PatternBytes(result.size, seed);
    WriteFile((c.upload ? here : root) / "s.bin", content);
    ServingDaemon daemon(root.Path(), {"--timeout", "1", "--retries", "6", "--allow-overwrite",
                                       "--windowsize-max", std::to_string(WindowSizeMax)});
    RunResult run;
    {
        LossyRelay relay(daemon.Port(), seed, BadLink);
        const ClientTransfer transfer{.upload = c.upload,
                                      .remote = "s.bin",
                                      .local = here / "s.bin",
                                      .blockSize = c.blockSize,
                                      .shortTimeouts = true,
                                      .windowSize = c.window};
        const auto start = std::chrono::steady_clock::now();
        run = RunClient(ClientKind::Atftp, relay.Port(), transfer, ClientLimit);
        result.duration =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        result.relay = relay.Counters();
    }
    std::ostringstream why;
    result.clientQuirk = !run.timedOut && run.exitCode != 0 &&
                         run.output.find("unexpected OACK") != std::string::npos;
    if (result.clientQuirk)
        why << "atftp gave up on a repeated OACK; ";
    else if (run.timedOut || run.exitCode != 0)
        why << "the client " << Describe(run).substr(0, 400) << "; ";
    if (ReadFile((c.upload ? root : here) / "s.bin") != content)
        why << "the file differs; ";
    if (result.relay.longPauses > result.relay.dropped)
        why << result.relay.longPauses << " silences of a time-out or more for "
            << result.relay.dropped << " datagrams lost; ";
    if (result.relay.longestPause > LongestAllowedPause)
        why << "a silence of " << result.relay.longestPause.count() << " ms; ";
    if (const int status = daemon.Stop(StopLimit); status != 0)
        why << "the daemon ended with " << status << ": " << daemon.Stderr() << "; ";
    result.failure = why.str();
    return result;
}

std::string Describe(const SweepCase& c, const SweepResult& r) {
    std::ostringstream line;
    line << CaseName(c) << ": "
         << (r.failure.empty() ? "ok"
             : r.clientQuirk   ? "CLIENT QUIRK"
                               : "FAILED")
         << ", " << r.duration.count() << " ms, " << r.size << " bytes, " << r.relay.dropped
         << " lost, " << r.relay.longPauses << " long silences, longest "
         << r.relay.longestPause.count() << " ms";
    if (!r.failure.empty())
        line << "\n    " << r.failure;
    return line.str();
}

class AtftpWindowSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AtftpWindowSweep, FileArrivesWholeWithoutLongPauses) {
    if (auto why = InteropUnavailable(ClientKind::Atftp); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    const SweepResult r = RunSweepCase(GetParam());
    std::cout << Describe(GetParam(), r) << "\n";
    if (r.clientQuirk)
        GTEST_SKIP() << r.failure;
    EXPECT_TRUE(r.failure.empty()) << r.failure;
}

// One case per window the sweep finds telling, at the block sizes where it matters:
// lock-step, the smallest window, odd and even windows, the byte cap (11 at 8192, 1 at
// 65464), the largest window.
INSTANTIATE_TEST_SUITE_P(Relay, AtftpWindowSweep,
                         ::testing::Values(SweepCase{1, 512, false}, SweepCase{1, 512, true},
                                           SweepCase{2, 8, false}, SweepCase{2, 8, true},
                                           SweepCase{7, 1468, false}, SweepCase{7, 1468, true},
                                           SweepCase{8, 512, false}, SweepCase{8, 512, true},
                                           SweepCase{16, 8192, false}, SweepCase{16, 8192, true},
                                           SweepCase{64, 1468, false}, SweepCase{64, 1468, true},
                                           SweepCase{64, 65464, false}, SweepCase{64, 65464, true}),
                         [](const auto& test) { return CaseName(test.param); });

// The windows to sweep from VELTO_WINDOW_SWEEP: "all" for 1..64, "A-B" for A..B, "A"
// for one; nothing when the variable is unset or unreadable.
std::vector<int> SweepWindows() {
    const char* text = std::getenv("VELTO_WINDOW_SWEEP");
    if (!text)
        return {};
    int first = 1, last = WindowSizeMax;
    const std::string value = text;
    if (value != "all") {
        char dash = 0;
        std::istringstream in(value);
        if (!(in >> first))
            return {};
        last = first;
        if (in >> dash && (dash != '-' || !(in >> last)))
            return {};
    }
    std::vector<int> windows;
    for (int w = std::max(first, 1); w <= std::min(last, WindowSizeMax); ++w)
        windows.push_back(w);
    return windows;
}

TEST(AtftpWindowSweepAll, EveryWindowAndBlockSize) {
    const std::vector<int> windows = SweepWindows();
    if (windows.empty())
        GTEST_SKIP() << "by hand: scripts/window-sweep (VELTO_WINDOW_SWEEP=all|A-B|A)";
    if (auto why = InteropUnavailable(ClientKind::Atftp); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> failures, quirks;
    SweepCase slowest{};
    SweepResult slowestResult;
    int cases = 0;
    for (const bool upload : {false, true}) {
        for (const int blockSize : {8, 512, 1468, 8192, 65464}) {
            for (const int window : windows) {
                const SweepCase c{window, blockSize, upload};
                const SweepResult r = RunSweepCase(c);
                ++cases;
                std::cout << Describe(c, r) << std::endl;
                if (!r.failure.empty())
                    (r.clientQuirk ? quirks : failures).push_back(Describe(c, r));
                if (r.duration > slowestResult.duration) {
                    slowest = c;
                    slowestResult = r;
                }
            }
        }
    }
    std::cout << "\n"
              << cases << " cases in "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  start)
                     .count()
              << " s, " << failures.size() << " failed, " << quirks.size()
              << " lost to atftp's repeated-OACK abort; slowest: "
              << Describe(slowest, slowestResult) << "\n";
    for (const std::string& f : failures)
        std::cout << "FAILED " << f << "\n";
    for (const std::string& q : quirks)
        std::cout << "CLIENT " << q << "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases failed";
}

} // namespace
} // namespace velto::test

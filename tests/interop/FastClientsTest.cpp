// Real clients that go on the moment a transfer ends: tftp-hpa keeping one port for a
// session of downloads and uploads of the same file, and curl running one transfer
// after another. No request may be refused or dropped for coming too soon.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr int kRounds = 100;
constexpr auto StopLimit = std::chrono::seconds(15);

TEST(FastClients, TftpHpaGetPutGetOfOneFileFromOnePort) {
    if (auto why = InteropUnavailable(ClientKind::TftpHpa); !why.empty())
        GTEST_SKIP() << why;
    TempDir root, here;
    const Bytes content = PatternBytes(1300, 31);
    WriteFile(root / "f.bin", content);
    WriteFile(here / "up.bin", content);
    ServingDaemon daemon(root.Path(), {"--allow-overwrite", "--timeout", "2"});

    std::vector<std::string> commands;
    for (int round = 0; round < kRounds; ++round) {
        commands.push_back(TftpHpaCommand({false, "f.bin", here / "down.bin"}));
        commands.push_back(TftpHpaCommand({true, "f.bin", here / "up.bin"}));
        commands.push_back(TftpHpaCommand({false, "f.bin", here / "again.bin"}));
    }
    // A few milliseconds a transfer; a dropped request would cost the client seconds.
    const RunResult run = RunTftpHpaSession(daemon.Port(), commands, std::chrono::seconds(60));
    ASSERT_FALSE(run.timedOut) << Describe(run);
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << Describe(run);
    EXPECT_EQ(ReadFile(here / "down.bin"), content);
    EXPECT_EQ(ReadFile(here / "again.bin"), content);
    EXPECT_EQ(ReadFile(root / "f.bin"), content);
    EXPECT_EQ(daemon.Stop(StopLimit), 0) << daemon.Stderr();
}

TEST(FastClients, CurlDownloadThenUploadOfOneFile) {
    if (auto why = InteropUnavailable(ClientKind::Curl); !why.empty())
        GTEST_SKIP() << why;
    TempDir root, here;
    const Bytes content = PatternBytes(1300, 32);
    WriteFile(root / "f.bin", content);
    WriteFile(here / "up.bin", content);
    ServingDaemon daemon(root.Path(), {"--allow-overwrite", "--timeout", "2"});
    const auto limit = std::chrono::seconds(20);
    for (int round = 0; round < kRounds / 2 && !HasFailure(); ++round) {
        const RunResult down =
            RunClient(ClientKind::Curl, daemon.Port(), {false, "f.bin", here / "down.bin"}, limit);
        ASSERT_EQ(down.exitCode, 0) << "round " << round << ": " << Describe(down);
        const RunResult up =
            RunClient(ClientKind::Curl, daemon.Port(), {true, "f.bin", here / "up.bin"}, limit);
        ASSERT_EQ(up.exitCode, 0) << "round " << round << ": " << Describe(up);
    }
    EXPECT_EQ(ReadFile(here / "down.bin"), content);
    EXPECT_EQ(ReadFile(root / "f.bin"), content);
    EXPECT_EQ(daemon.Stop(StopLimit), 0) << daemon.Stderr();
}

} // namespace
} // namespace velto::test

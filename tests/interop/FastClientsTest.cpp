// Real clients that go on the moment a transfer ends: tftp-hpa keeping one port for a
// session of downloads and uploads of the same file, and curl running one transfer
// after another. No request may be refused or dropped for coming too soon.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr int kRounds = 100;

// The daemon, allowed to overwrite, serving f.bin (1300 bytes) that the client also
// holds as up.bin in its own folder.
class FastClients : public ::testing::Test {
protected:
    // Starts the daemon; why the client cannot run ("" when it can).
    std::string Serve(ClientKind kind, std::uint32_t seed) {
        if (std::string why = InteropUnavailable(kind); !why.empty())
            return why;
        content_ = PatternBytes(1300, seed);
        WriteFile(root_ / "f.bin", content_);
        WriteFile(here_ / "up.bin", content_);
        daemon_.emplace(root_.Path(),
                        std::vector<std::string>{"--allow-overwrite", "--timeout", "2"});
        return "";
    }

    TempDir root_, here_;
    Bytes content_;
    std::optional<ServingDaemon> daemon_;
};

TEST_F(FastClients, TftpHpaGetPutGetOfOneFileFromOnePort) {
    if (const std::string why = Serve(ClientKind::TftpHpa, 31); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);

    std::vector<std::string> commands;
    for (int round = 0; round < kRounds; ++round) {
        commands.push_back(TftpHpaCommand({false, "f.bin", here_ / "down.bin"}));
        commands.push_back(TftpHpaCommand({true, "f.bin", here_ / "up.bin"}));
        commands.push_back(TftpHpaCommand({false, "f.bin", here_ / "again.bin"}));
    }
    // A few milliseconds a transfer; a dropped request would cost the client seconds.
    const RunResult run = RunTftpHpaSession(daemon_->Port(), commands, std::chrono::seconds(60));
    ASSERT_FALSE(run.timedOut) << Describe(run);
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << Describe(run);
    EXPECT_EQ(ReadFile(here_ / "down.bin"), content_);
    EXPECT_EQ(ReadFile(here_ / "again.bin"), content_);
    EXPECT_EQ(ReadFile(root_ / "f.bin"), content_);
    EXPECT_EQ(daemon_->Stop(DaemonStopLimit), 0) << daemon_->Stderr();
}

TEST_F(FastClients, CurlDownloadThenUploadOfOneFile) {
    if (const std::string why = Serve(ClientKind::Curl, 32); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    const auto limit = std::chrono::seconds(20);
    for (int round = 0; round < kRounds / 2 && !HasFailure(); ++round) {
        const RunResult down = RunClient(ClientKind::Curl, daemon_->Port(),
                                         {false, "f.bin", here_ / "down.bin"}, limit);
        ASSERT_EQ(down.exitCode, 0) << "round " << round << ": " << Describe(down);
        const RunResult up =
            RunClient(ClientKind::Curl, daemon_->Port(), {true, "f.bin", here_ / "up.bin"}, limit);
        ASSERT_EQ(up.exitCode, 0) << "round " << round << ": " << Describe(up);
    }
    EXPECT_EQ(ReadFile(here_ / "down.bin"), content_);
    EXPECT_EQ(ReadFile(root_ / "f.bin"), content_);
    EXPECT_EQ(daemon_->Stop(DaemonStopLimit), 0) << daemon_->Stderr();
}

} // namespace
} // namespace velto::test

// An interactive client that keeps one port for all its transfers (tftp-hpa): uploads
// and downloads in turn, each request sent as soon as the transfer before it ended.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto SessionLimit = std::chrono::seconds(90);

TEST(InteractiveSession, PutsAndGetsFromOnePortFollowEachOther) {
    if (auto why = InteropUnavailable(ClientKind::TftpHpa); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    const Bytes first = PatternBytes(3000, 21);
    const Bytes second = PatternBytes(1024, 22);
    WriteFile(here / "first.bin", first);
    WriteFile(here / "second.bin", second);
    ServingDaemon daemon(root.Path(), {"--timeout", "2"});

    const std::vector<std::string> commands = {
        TftpHpaCommand({true, "one.bin", here / "first.bin"}),
        TftpHpaCommand({false, "one.bin", here / "one-back.bin"}),
        TftpHpaCommand({true, "two.bin", here / "second.bin"}),
        TftpHpaCommand({false, "two.bin", here / "two-back.bin"}),
        TftpHpaCommand({false, "one.bin", here / "one-again.bin"}),
    };
    const RunResult run = RunTftpHpaSession(daemon.Port(), commands, SessionLimit);
    ASSERT_FALSE(run.timedOut) << Describe(run);
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << Describe(run);
    EXPECT_EQ(ReadFile(root / "one.bin"), first);
    EXPECT_EQ(ReadFile(here / "one-back.bin"), first);
    EXPECT_EQ(ReadFile(root / "two.bin"), second);
    EXPECT_EQ(ReadFile(here / "two-back.bin"), second);
    EXPECT_EQ(ReadFile(here / "one-again.bin"), first);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

} // namespace
} // namespace velto::test

// "tsize" with real clients: curl sends it in every request and atftp when told to;
// both report the size the daemon's OACK carries, for a file and for the dir.txt
// listing. With the switch off the daemon never acknowledges it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

// Starts a daemon on a temporary directory, downloads one file with a real client and looks for
// the reported size in that client's output. Fetch turns the client's option trace on, and
// SizeReport builds the text the same client prints for a given size, so the check is a plain
// substring search. The tests run once per client through their parameter and skip when that
// client is unavailable. The daemon is stopped last and has to exit with 0.
constexpr auto ClientLimit = std::chrono::seconds(30);

// A download asking for tsize, with the client's account of the negotiation in its
// output.
RunResult Fetch(ClientKind kind, std::uint16_t port, const std::string& remote,
                const std::string& local) {
    return RunClient(kind, port, {.remote = remote, .local = local, .traceTsize = true},
                     ClientLimit);
}

// The bracket or comma after the number belongs to the match, so a longer number with the same
// start is not accepted: 2000 gives "(2000)" for curl and "tsize: 2000," for atftp, and neither
// occurs in a report of 20001. The wording has to equal the client's own output to the character.
std::string SizeReport(ClientKind kind, std::uint64_t size) {
    if (kind == ClientKind::Curl)
        return "tsize parsed from OACK (" + std::to_string(size) + ")";
    return "received OACK <tsize: " + std::to_string(size) + ",";
}

class Tsize : public ::testing::TestWithParam<ClientKind> {};

TEST_P(Tsize, ClientReportsTheFileSize) {
    if (auto why = InteropUnavailable(GetParam()); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    // 123457 is 241 blocks of 512 bytes and 65 bytes more, so a size rounded to whole blocks would
    // not match.
    const Bytes content = PatternBytes(123457);
    WriteFile(root / "boot.img", content);
    ServingDaemon daemon(root.Path(), {"--tsize", "--timeout", "2"});
    const RunResult run = Fetch(GetParam(), daemon.Port(), "boot.img", here / "boot.img");
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find(SizeReport(GetParam(), content.size())), std::string::npos)
        << Describe(run);
    EXPECT_EQ(ReadFile(here / "boot.img"), content);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

TEST_P(Tsize, ListingReportsItsOwnSize) {
    if (auto why = InteropUnavailable(GetParam()); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    WriteFile(root / "a.bin", PatternBytes(10));
    WriteFile(root / "b.bin", PatternBytes(70000));
    ServingDaemon daemon(root.Path(), {"--tsize", "--timeout", "2"});
    const RunResult run = Fetch(GetParam(), daemon.Port(), "dir.txt", here / "dir.txt");
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    // The daemon makes the listing itself, so the expected size is taken from the bytes that
    // arrived.
    const Bytes listing = ReadFile(here / "dir.txt");
    // An empty listing would agree with a reported size of 0 and prove little.
    ASSERT_FALSE(listing.empty());
    EXPECT_NE(run.output.find(SizeReport(GetParam(), listing.size())), std::string::npos)
        << Describe(run);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

TEST_P(Tsize, SwitchedOffNoSizeIsAcknowledged) {
    if (auto why = InteropUnavailable(GetParam()); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    const Bytes content = PatternBytes(2000);
    WriteFile(root / "f.bin", content);
    ServingDaemon daemon(root.Path(), {"--timeout", "2"});
    const RunResult run = Fetch(GetParam(), daemon.Port(), "f.bin", here / "f.bin");
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find(SizeReport(GetParam(), content.size())), std::string::npos)
        << Describe(run);
    EXPECT_EQ(ReadFile(here / "f.bin"), content);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Clients, Tsize, ::testing::Values(ClientKind::Curl, ClientKind::Atftp),
                         [](const auto& test) { return std::string(ClientName(test.param)); });

} // namespace
} // namespace velto::test

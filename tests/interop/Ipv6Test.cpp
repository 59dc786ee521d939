// Downloads over IPv6 with real clients: the daemon listening on ::1 (and on :: for
// both families) serves curl and atftp at [::1]; skipped where the machine has no
// IPv6 loopback.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto ClientLimit = std::chrono::seconds(30);

struct Ipv6Case {
    ClientKind client;
    const char* address; // what the daemon listens on
};

class Ipv6Download : public ::testing::TestWithParam<Ipv6Case> {};

TEST_P(Ipv6Download, ClientGetsTheFileOverIpv6) {
    const Ipv6Case& c = GetParam();
    if (auto why = InteropUnavailable(c.client); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    TempDir root, here;
    const Bytes content = PatternBytes(100000);
    WriteFile(root / "boot.img", content);
    ServingDaemon daemon(root.Path(), {"--address", c.address, "--timeout", "2"});
    const RunResult run =
        RunClient(c.client, daemon.Port(),
                  {.remote = "boot.img", .local = here / "boot.img", .host = "::1"}, ClientLimit);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(ReadFile(here / "boot.img"), content);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, Ipv6Download,
    ::testing::Values(Ipv6Case{ClientKind::Curl, "::1"}, Ipv6Case{ClientKind::Atftp, "::1"},
                      Ipv6Case{ClientKind::Curl, "::"}, Ipv6Case{ClientKind::Atftp, "::"}),
    [](const auto& test) {
        return std::string(ClientName(test.param.client)) +
               (std::string(test.param.address) == "::" ? "_any" : "_loopback");
    });

// A daemon on "::" serves IPv4 clients too, from the IPv4 address they asked.
TEST(Ipv6Download, DualStackServesAnIpv4Client) {
    if (auto why = InteropUnavailable(ClientKind::Curl); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    TempDir root, here;
    const Bytes content = PatternBytes(5000);
    WriteFile(root / "f.bin", content);
    ServingDaemon daemon(root.Path(), {"--address", "::", "--timeout", "2"});
    const RunResult run = RunClient(ClientKind::Curl, daemon.Port(),
                                    {.remote = "f.bin", .local = here / "f.bin"}, ClientLimit);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(ReadFile(here / "f.bin"), content);
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

} // namespace
} // namespace velto::test

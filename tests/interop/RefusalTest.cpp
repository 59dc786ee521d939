// Requests the daemon refuses under its switches, seen through each client: the client
// reports the server's own message and nothing on disk changes. The same upload with
// overwriting allowed replaces the file.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto ClientLimit = std::chrono::seconds(30);

// An empty message picks the success checks; such a case must be an upload, as they compare the
// served file with the uploaded bytes.
struct RefusalCase {
    const char* what;
    std::vector<std::string> switches;
    bool upload;
    std::string remote;
    std::string message; // empty: the request is served
};

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::vector<RefusalCase>& Cases() {
    static const std::vector<RefusalCase> cases = {
        {"existing file, overwrite prohibited",
         {"--no-allow-overwrite"},
         true,
         "exists.bin",
         "File exists, overwrite prohibited."},
        {"new file, create prohibited",
         {"--no-allow-create"},
         true,
         "new.bin",
         "File does not exist, create prohibited."},
        {"folder missing", {"--allow-create"}, true, "nosuch/new.bin", "Invalid directory."},
        {"missing file read", {}, false, "nosuch.bin", "File does not exist."},
        {"existing file, overwrite allowed", {"--allow-overwrite"}, true, "exists.bin", ""},
    };
    return cases;
}

class Refusals : public ::testing::TestWithParam<ClientKind> {};

TEST_P(Refusals, ClientReportsTheServersMessageAndNothingChanges) {
    const ClientKind client = GetParam();
    if (auto why = InteropUnavailable(client); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    const Bytes old = ToBytes("the file as it was\n");
    // At TFTP's default block of 512 bytes this takes three DATA packets, 512 + 512 + 476, so a
    // served upload spans more than one block.
    const Bytes upload = PatternBytes(1500, 3);

    for (const RefusalCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Each case gets fresh folders and a fresh daemon, so an upload in one can't satisfy or
        // spoil the checks of another. The folders are declared before the daemon and so are
        // destroyed after it.
        TempDir root, here;
        WriteFile(root / "exists.bin", old);
        WriteFile(here / "upload.bin", upload);
        std::vector<std::string> switches = c.switches;
        switches.insert(switches.end(), {"--timeout", "2"});
        ServingDaemon daemon(root.Path(), switches);

        ClientTransfer transfer;
        transfer.upload = c.upload;
        transfer.remote = c.remote;
        transfer.local = here / (c.upload ? "upload.bin" : "download.bin");
        const RunResult run = RunClient(client, daemon.Port(), transfer, ClientLimit);
        // A failed expectation here doesn't end the case: the checks on disk and the daemon's stop
        // still run.
        EXPECT_FALSE(run.timedOut) << Describe(run);

        if (c.message.empty()) {
            EXPECT_EQ(run.exitCode, 0) << Describe(run);
            EXPECT_EQ(ReadFile(root / c.remote), upload);
        } else {
            // The exit code isn't checked for a refusal, only that the message appears somewhere
            // in the client's combined output.
            EXPECT_NE(run.output.find(c.message), std::string::npos) << Describe(run);
            // These three checks run for every refusal, whichever name it asked for: old file
            // intact, no new file, no folder made on the way.
            EXPECT_EQ(ReadFile(root / "exists.bin"), old);
            EXPECT_FALSE(std::filesystem::exists(root / "new.bin"));
            EXPECT_FALSE(std::filesystem::exists(root / "nosuch"));
        }
        EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, Refusals,
                         ::testing::Values(ClientKind::TftpHpa, ClientKind::Atftp, ClientKind::Curl,
                                           ClientKind::Busybox),
                         [](const auto& test) { return std::string(ClientName(test.param)); });

} // namespace
} // namespace velto::test

// Downloads and uploads with each of Debian's TFTP clients against the daemon, with the
// client's default request and with every block size the client can ask for: the
// file arrives byte for byte, at the sizes around one block and for a large file.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto ClientLimit = std::chrono::seconds(90);
constexpr std::size_t Large = 3 * 1024 * 1024;

struct TransferCase {
    ClientKind client;
    int blockSize;
    bool upload;
};

std::string CaseName(const TransferCase& c) {
    return TransferCaseName(ClientName(c.client), c.blockSize, c.upload);
}

void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << CaseName(c);
}

std::vector<TransferCase> AllCases() {
    std::vector<TransferCase> cases;
    for (ClientKind client :
         {ClientKind::TftpHpa, ClientKind::Atftp, ClientKind::Curl, ClientKind::Busybox}) {
        std::vector<int> choices = {DefaultRequest};
        if (client == ClientKind::Curl)
            choices.push_back(NoOptions);
        for (int size : ClientBlockSizes(client))
            choices.push_back(size);
        for (int choice : choices) {
            cases.push_back({client, choice, false});
            cases.push_back({client, choice, true});
        }
    }
    return cases;
}

// The sizes around one 512-byte block and around one block of the size asked for,
// and a large file: 3 MiB, or 64 KiB + 3 with 8-byte blocks (the transfer of more
// than 65535 blocks has a test of its own).
std::vector<std::size_t> SizesFor(int blockSize) {
    std::vector<std::size_t> sizes = {0, 511, 512, 513};
    if (blockSize > 0 && blockSize != 512) {
        const auto b = static_cast<std::size_t>(blockSize);
        sizes.insert(sizes.end(), {b - 1, b, b + 1});
    }
    sizes.push_back(blockSize == 8 ? 64 * 1024 + 3 : Large);
    return sizes;
}

class ClientTransfers : public ::testing::TestWithParam<TransferCase> {};

TEST_P(ClientTransfers, FilesArriveByteForByte) {
    const TransferCase c = GetParam();
    if (auto why = InteropUnavailable(c.client); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);

    TempDir root, here;
    const std::vector<std::size_t> sizes = SizesFor(c.blockSize);
    for (std::size_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        WriteFile((c.upload ? here : root) / name, PatternBytes(size, static_cast<uint32_t>(size)));
    }
    ServingDaemon daemon(root.Path(), {"--timeout", "2"});

    for (std::size_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        SCOPED_TRACE(name);
        ClientTransfer transfer;
        transfer.upload = c.upload;
        transfer.remote = name;
        transfer.local = here / name;
        transfer.blockSize = c.blockSize;
        const RunResult run = RunClient(c.client, daemon.Port(), transfer, ClientLimit);
        EXPECT_TRUE(!run.timedOut && run.exitCode == 0) << Describe(run);
        const std::string from = (c.upload ? here : root) / name;
        const std::string to = (c.upload ? root : here) / name;
        if (!std::filesystem::exists(to)) {
            ADD_FAILURE() << to << " does not exist; the client " << Describe(run);
            continue;
        }
        EXPECT_EQ(ReadFile(to), ReadFile(from)) << Describe(run);
    }
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientTransfers, ::testing::ValuesIn(AllCases()),
                         [](const auto& test) { return CaseName(test.param); });

} // namespace
} // namespace velto::test

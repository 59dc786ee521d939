// A file that another opener holds: a read of a file being written and a write over a
// file being read are refused with the OS's reason, and the transfer leaves the file
// as the holder has it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TransferHarness.h"
#include "platform/FileSystem.h"

namespace velto::test {
namespace {

struct HeldCase {
    const char* name;
    bool isRead;
    fs::File (*hold)(const std::string& path, int& err);
    const char* refusal; // the text before the file's name
};
void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldFile : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldFile, IsRefusedAndLeftAsTheHolderHasIt) {
    const HeldCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "busy.bin";
    const Bytes held = ToBytes("old content");
    WriteFile(path, held);
    int err = 0;
    fs::File holder = c.hold(path, err);
    ASSERT_TRUE(holder.IsOpen());
    UdpPeer client;
    RunningTransfer transfer({.IsRead = c.isRead, .FileName = path, .AllowOverwrite = true},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              ErrorPacket(0, std::string(c.refusal) + " \"" + path + "\". " +
                                 fs::OsErrorText(EWOULDBLOCK)));
    EXPECT_TRUE(transfer.WaitDone(1s));
    if (!c.isRead) {
        // The refused upload stored nothing over the file being read. (A writing holder
        // may have emptied it already, and on Windows shares it with nobody, not even
        // a reader here.)
        holder = fs::File();
        EXPECT_EQ(ReadFile(path), held);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeldFile,
                         ::testing::Values(HeldCase{"read_of_a_file_being_written", true,
                                                    fs::CreateExclusive, "Cannot open file"},
                                           HeldCase{"write_over_a_file_being_read", false,
                                                    fs::OpenShared, "Cannot create file"}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace velto::test

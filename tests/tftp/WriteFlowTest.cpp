// The write flow at the wire: a client on 127.0.0.1 uploading files to a transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>

#include "TransferHarness.h"
#include "platform/FileSystem.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

// Stands for a file already on disk. It differs from what the tests upload, so a comparison tells
// an untouched file from a replaced one.
const Bytes kOldContent = ToBytes("old content");

// No clamping: offset + size must not pass the end of content.
Bytes Slice(const Bytes& content, std::size_t offset, std::size_t size) {
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(PathOf(path));
}

// The parameter is the size of the uploaded file in bytes.
class PlainWrite : public ::testing::TestWithParam<std::size_t> {};

// No option is asked, so the request is answered by a bare ACK 0 and not by an OACK, and blocks
// have the default 512 bytes.
TEST_P(PlainWrite, AcksEveryBlockFromBlock0AndStoresTheBytes) {
    TempDir dir;
    const Bytes content = PatternBytes(GetParam());
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = dir / "up.bin"},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(0));
    Upload(client, transfer.Port(), content, 512);
    EXPECT_TRUE(transfer.Completed());
    transfer.Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

// The sizes cover the ways a file can end: 0 is a single empty block, 512 and 1536 are whole
// blocks closed by an empty one, and 1000 is a full block and a short one of 488 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, PlainWrite, ::testing::Values(0, 512, 1000, 1536));

// The written options and tsize (with the switch that answers it) in one table.
class WriteNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The first answer shows what was granted, then the upload runs at the settled block size, so a
// transfer that acknowledged a size without using it would not get through. The stored file and
// the settled fields are read after Stop, when the upload is over.
TEST_P(WriteNegotiation, AcknowledgesRequestedOptionsAndUsesThem) {
    const NegotiationCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(1500);
    UdpPeer client;
    RunningTransfer transfer(NegotiationSetup(c, false, dir / "up.bin"), Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), c.firstAnswer);
    Upload(client, transfer.Port(), content, c.settledBlockSize);
    transfer.Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
    EXPECT_EQ(transfer.Object().BlockSize, c.settledBlockSize);
    EXPECT_EQ(transfer.Object().Timeout, c.settledTimeout);
}

// An option that was not asked is -1 and settles at 512 bytes or 10 seconds. Whole packets are
// compared, so the row asking for both also fixes their order in the OACK: timeout before blksize.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteNegotiation,
    ::testing::Values(
        NegotiationCase{"none", -1, -1, 0, false, std::nullopt, AckPacket(0), 512, 10},
        NegotiationCase{"tsize_only", -1, -1, 1500, false, std::nullopt, AckPacket(0), 512, 10},
        NegotiationCase{"blksize_only", 1024, -1, 0, false, std::nullopt,
                        OAckPacket({{"blksize", "1024"}}), 1024, 10},
        NegotiationCase{"timeout_only", -1, 4, 0, false, std::nullopt,
                        OAckPacket({{"timeout", "4"}}), 512, 4},
        NegotiationCase{"both", 1024, 4, 0, false, std::nullopt,
                        OAckPacket({{"timeout", "4"}, {"blksize", "1024"}}), 1024, 4},
        // tsize answered: the client's value echoed.
        NegotiationCase{"tsize_off", -1, -1, 0, false, 1500, AckPacket(0), 512, 10},
        NegotiationCase{"tsize_on_not_asked", -1, -1, 0, true, std::nullopt, AckPacket(0), 512, 10},
        NegotiationCase{"tsize_on", -1, -1, 0, true, 1500, OAckPacket({{"tsize", "1500"}}), 512,
                        10},
        // Above 4 GiB: the value goes back as the client wrote it.
        NegotiationCase{"tsize_on_large", -1, -1, 0, true, 5000000000ULL,
                        OAckPacket({{"tsize", "5000000000"}}), 512, 10}),
    [](const auto& test) { return std::string(test.param.name); });

// What the requested path finds on disk: a file, nothing in an existing folder, a folder that does
// not exist, or no name at all.
enum class Target { Existing, Missing, FolderMissing, EmptyName };

struct SwitchCase {
    const char* name;
    Target target;
    bool allowOverwrite, allowCreate;
    std::optional<Bytes> error; // nothing: the upload is accepted
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteSwitches : public ::testing::TestWithParam<SwitchCase> {};

// The path is set up per target, then one of two courses follows. A refused request gets its
// ERROR, the transfer ends and the disk is as before; an accepted one gets ACK 0, and a small
// upload must replace or create the file.
TEST_P(WriteSwitches, AcceptOrRefuseWithoutTouchingTheDisk) {
    const SwitchCase& c = GetParam();
    TempDir dir;
    std::string path = dir / "t.bin";
    if (c.target == Target::Existing)
        WriteFile(path, kOldContent);
    if (c.target == Target::FolderMissing)
        path = dir / "nope/t.bin";
    if (c.target == Target::EmptyName)
        path.clear();
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false,
                              .FileName = path,
                              .AllowOverwrite = c.allowOverwrite,
                              .AllowCreate = c.allowCreate},
                             Loopback(client.Port()));
    if (c.error) {
        EXPECT_EQ(NextFrom(client, transfer.Port()), *c.error);
        EXPECT_TRUE(transfer.WaitDone(1s));
        // The ERROR goes out once; nobody acknowledges it and it is not repeated.
        EXPECT_TRUE(Silent(client, 100ms));
        // Only an existing target has old bytes to compare. The other cases check fixed names in
        // the folder and not path, which may be empty by now.
        if (c.target == Target::Existing)
            EXPECT_EQ(ReadFile(path), kOldContent);
        else
            EXPECT_FALSE(Exists(dir / "t.bin"));
        // Checked in every refused case: a missing folder must not be created on the way to the
        // refusal.
        EXPECT_FALSE(Exists(dir / "nope"));
        return;
    }
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(0));
    // The 3 new bytes are fewer than the 11 old ones, so a file overwritten in place without being
    // cut would show its old tail in the comparison below.
    Upload(client, transfer.Port(), ToBytes("new"), 512);
    transfer.Stop();
    EXPECT_EQ(ReadFile(path), ToBytes("new"));
}

// A missing folder shares error code 1 with a missing file, so only the text tells the two
// refusals apart.
const Bytes kOverwriteProhibited = ErrorPacket(6, "File exists, overwrite prohibited.");
const Bytes kCreateProhibited = ErrorPacket(1, "File does not exist, create prohibited.");
const Bytes kInvalidDirectory = ErrorPacket(1, "Invalid directory.");

// The rows show which switch counts: overwrite alone decides for an existing file, create alone
// for a missing one. A missing folder is refused as such whatever the switches say, even when
// creating is prohibited too.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteSwitches,
    ::testing::Values(
        SwitchCase{"existing_no_overwrite", Target::Existing, false, false, kOverwriteProhibited},
        SwitchCase{"existing_no_overwrite_create", Target::Existing, false, true,
                   kOverwriteProhibited},
        SwitchCase{"existing_overwrite", Target::Existing, true, false, std::nullopt},
        SwitchCase{"existing_overwrite_create", Target::Existing, true, true, std::nullopt},
        SwitchCase{"missing_no_create", Target::Missing, false, false, kCreateProhibited},
        SwitchCase{"missing_overwrite_no_create", Target::Missing, true, false, kCreateProhibited},
        SwitchCase{"missing_create", Target::Missing, false, true, std::nullopt},
        SwitchCase{"missing_overwrite_create", Target::Missing, true, true, std::nullopt},
        SwitchCase{"folder_missing_all_allowed", Target::FolderMissing, true, true,
                   kInvalidDirectory},
        SwitchCase{"folder_missing_nothing_allowed", Target::FolderMissing, false, false,
                   kInvalidDirectory},
        SwitchCase{"empty_name", Target::EmptyName, true, true, ErrorPacket(2, "Access denied.")}),
    [](const auto& test) { return std::string(test.param.name); });

class WriteBadBlockSize : public ::testing::TestWithParam<std::int32_t> {};

// The block size is checked before any file work, so the ERROR is the first answer, in place of an
// OACK, and no file appears.
TEST_P(WriteBadBlockSize, IsRefusedWithError4BeforeTheFileIsTouched) {
    TempDir dir;
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = dir / "t.bin", .BlockSize = GetParam()},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), ErrorPacket(4, "Invalid block size requested."));
    EXPECT_TRUE(transfer.WaitDone(1s));
    EXPECT_FALSE(Exists(dir / "t.bin"));
}

// The valid range is 8 to 65464: 7 and 65465 lie just outside it, and 4 is well below.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteBadBlockSize, ::testing::Values(4, 7, 65465));

// Overwriting is not allowed here, yet the answer is not the "overwrite prohibited" one: a folder
// does not count as an existing file. The request gets as far as opening the name, and the
// system's own text for EISDIR goes to the client with code 0.
TEST(WriteFlow, FolderOfThatNameCannotBeCreated) {
    TempDir dir;
    const std::string path = dir / "sub";
    ASSERT_TRUE(std::filesystem::create_directory(PathOf(path)));
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = path}, Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              ErrorPacket(0, "Cannot create file \"" + path + "\". " + fs::OsErrorText(EISDIR)));
    EXPECT_TRUE(transfer.WaitDone(1s));
}

// The file is 512 + 512 + 76 bytes. Block 2 is sent twice; if the repeat were written as well, the
// file would have 1612 bytes instead of 1100 and the final comparison would fail.
TEST(WriteFlow, RepeatedBlockIsAckedAgainAndWrittenOnce) {
    TempDir dir;
    const Bytes content = PatternBytes(1100);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = dir / "up.bin"},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(0));
    const Bytes data1 = DataPacket(1, Slice(content, 0, 512));
    const Bytes data2 = DataPacket(2, Slice(content, 512, 512));
    client.SendTo(transfer.Port(), data1);
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(1));
    client.SendTo(transfer.Port(), data2);
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(2));
    client.SendTo(transfer.Port(), data2); // as if ACK 2 had been lost
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(2));
    client.SendTo(transfer.Port(), DataPacket(3, Slice(content, 1024, 76)));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(3));
    transfer.Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

// The client gives up after one block has been stored and acknowledged. Its ERROR must end the
// transfer without an answer, and the part received so far must not show up under the name.
TEST(WriteFlow, ClientErrorEndsTheUploadAndStoresNothing) {
    TempDir dir;
    const Bytes content = PatternBytes(2000);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = dir / "up.bin", .Timeout = 1},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"timeout", "1"}}));
    client.SendTo(transfer.Port(), DataPacket(1, Slice(content, 0, 512)));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(1));
    client.SendTo(transfer.Port(), ErrorPacket(0, "user cancelled"));
    EXPECT_TRUE(transfer.WaitDone(1s));
    // Longer than the transfer's 1 s time-out, so a resend that was still pending would be seen.
    EXPECT_TRUE(Silent(client, 1500ms));
    EXPECT_FALSE(Exists(dir / "up.bin"));
}

// The client never answers the OACK. With two tries of 1 s each the transfer sends it twice and
// then gives up. Overwriting has to be allowed, or the request would be refused at once and the
// old file would prove nothing.
TEST(WriteFlow, SilentClientLeavesTheOldFile) {
    TempDir dir;
    WriteFile(dir / "up.bin", kOldContent);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false,
                              .FileName = dir / "up.bin",
                              .Timeout = 1,
                              .BlockRetries = 2,
                              .AllowOverwrite = true},
                             Loopback(client.Port()));
    const Bytes oack = OAckPacket({{"timeout", "1"}});
    EXPECT_EQ(NextFrom(client, transfer.Port()), oack);
    const auto first = Clock::now();
    EXPECT_EQ(NextFrom(client, transfer.Port()), oack);
    // The clock starts only when the first OACK has been received, a little after it was sent, so
    // the bound sits just under the 1 s time-out. Without a window the OACK waits for that full
    // time-out, unlike in the windowed uploads.
    EXPECT_GE(Clock::now() - first, 900ms);
    EXPECT_TRUE(transfer.WaitDone(3s));
    EXPECT_EQ(ReadFile(dir / "up.bin"), kOldContent);
}

// After the last ACK the file is closed and the upload reported complete, then a
// repeat of the last DATA packet (its ACK lost) is answered again until the dally
// ends.
TEST(WriteFlow, DallyAnswersARepeatedLastBlockAfterCompletion) {
    TempDir dir;
    const std::string path = dir / "up.bin";
    const Bytes content = PatternBytes(100);
    // Atomic because the callback may run on another thread than the test. It is declared before
    // the transfer, so it is destroyed after it and the reference the callback holds stays valid.
    std::atomic<bool> unlockedAtCompletion{false};
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false,
                              .FileName = path,
                              .Timeout = 1,
                              .OnComplete =
                                  [&] {
                                      int err = 0;
                                      // The open is tried inside the callback, so it shows the
                                      // state of the file at the moment completion is reported and
                                      // not some time later.
                                      unlockedAtCompletion = fs::OpenShared(path, err).IsOpen();
                                  }},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"timeout", "1"}}));
    client.SendTo(transfer.Port(), DataPacket(1, content));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(1));
    // Completion does not wait for the dally: it is already visible once the last ACK has arrived.
    EXPECT_TRUE(transfer.Completed());
    EXPECT_TRUE(unlockedAtCompletion);
    client.SendTo(transfer.Port(), DataPacket(1, content));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(1));
    // Answering the repeat does not end the dally; the transfer is still listening.
    EXPECT_FALSE(transfer.Done());
    EXPECT_TRUE(transfer.WaitDone(3s)); // silence ends the dally
    EXPECT_EQ(ReadFile(path), content);
}

// The stray packet is an ACK, which an upload's client has no reason to send. The time-out is 5 s,
// so an end within 1 s comes from the packet and not from silence, and the client gets no ERROR
// for it.
TEST(WriteFlow, DallyEndsOnAnyOtherPacket) {
    TempDir dir;
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false, .FileName = dir / "up.bin", .Timeout = 5},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"timeout", "5"}}));
    client.SendTo(transfer.Port(), DataPacket(1, ToBytes("abc")));
    EXPECT_EQ(NextFrom(client, transfer.Port()), AckPacket(1));
    client.SendTo(transfer.Port(), AckPacket(1));
    EXPECT_TRUE(transfer.WaitDone(1s));
    EXPECT_TRUE(Silent(client, 100ms));
}

// The name is held against other uploads while one runs; a reader finds no file yet,
// since a new file takes its name only with its last block.
TEST(WriteFlow, RunningUploadHoldsItsNameAgainstOtherUploads) {
    TempDir dir;
    const std::string path = dir / "busy.bin";
    UdpPeer uploader;
    RunningTransfer upload({.IsRead = false, .FileName = path, .Timeout = 2},
                           Loopback(uploader.Port()));
    EXPECT_EQ(NextFrom(uploader, upload.Port()), OAckPacket({{"timeout", "2"}}));

    UdpPeer client;
    // EWOULDBLOCK is the error a non-blocking lock gives when another holder has the file.
    const std::string osText = fs::OsErrorText(EWOULDBLOCK);
    {
        RunningTransfer read({.FileName = path}, Loopback(client.Port()));
        EXPECT_EQ(NextFrom(client, read.Port()), ErrorPacket(1, "File does not exist."));
    }
    {
        // With overwriting allowed the request passes the switches and fails only at the hold on
        // the name, hence code 0 with the system's text.
        RunningTransfer write({.IsRead = false, .FileName = path, .AllowOverwrite = true},
                              Loopback(client.Port()));
        EXPECT_EQ(NextFrom(client, write.Port()),
                  ErrorPacket(0, "Cannot create file \"" + path + "\". " + osText));
    }
    {
        // Overwriting is off by default, so this request is refused one step earlier: the held
        // name already counts as an existing file, though the reader above was told there is none.
        RunningTransfer write({.IsRead = false, .FileName = path}, Loopback(client.Port()));
        EXPECT_EQ(NextFrom(client, write.Port()),
                  ErrorPacket(6, "File exists, overwrite prohibited."));
    }
    // Four bytes make a short block, so this first DATA packet is also the last, and it gives the
    // file its name.
    uploader.SendTo(upload.Port(), DataPacket(1, ToBytes("mine")));
    EXPECT_EQ(NextFrom(uploader, upload.Port()), AckPacket(1));
    upload.Stop();
    EXPECT_EQ(ReadFile(path), ToBytes("mine"));
}

} // namespace
} // namespace velto::test

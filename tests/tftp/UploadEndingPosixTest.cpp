// Uploads that end before their last block: whatever cut them short, the file they
// were to replace is left byte for byte as it was (or, when there was none, no file),
// and no temporary file remains. Uploads that complete take the name only at the end,
// so that a reader meanwhile gets the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/mount.h>

#include "TransferHarness.h"
#include "platform/StagedUpload.h"

namespace velto::test {
namespace {

namespace stdfs = std::filesystem;

constexpr int kBlock = 512;

// Looks only at the folder's direct entries, so it finds a temporary file only when that lies
// beside the upload's target.
int UploadTemps(const std::string& folder) {
    int count = 0;
    for (const auto& entry : stdfs::directory_iterator(folder))
        count += fs::IsUploadTempName(entry.path().filename().string()) ? 1 : 0;
    return count;
}

// A small file system of its own that fills up: a tmpfs of 64 KiB mounted on a
// temporary folder (the tests run as root).
class SmallDisk {
public:
    SmallDisk() { mounted_ = ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, "size=64k") == 0; }
    // This body runs before dir_ is destroyed, so the mount is gone from the folder by then.
    // MNT_DETACH takes it off even if something still has a file open on it.
    ~SmallDisk() {
        if (mounted_)
            ::umount2(dir_.Path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// How an upload is cut short after its first block has been stored.
enum class Ending { ClientError, TimeOut, Cancel, Stop, DiskFull };

struct EndingCase {
    const char* name;
    Ending ending;
    // Decides both whether an old file exists beforehand and whether the transfer may replace one.
    bool overwrite;
};
void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadEnding : public ::testing::TestWithParam<EndingCase> {};

// Each case shares the same start, up to the ACK of block 1, then is cut short in its own way, and
// is finally checked against the same end state. The transfer is declared after the client and the
// folders, so even when an ASSERT returns early its thread is joined before they are destroyed.
TEST_P(UploadEnding, LeavesTheOldFileWholeAndNoTemporaryFile) {
    const EndingCase& c = GetParam();
    TempDir plain;
    SmallDisk disk;
    if (c.ending == Ending::DiskFull) {
        ASSERT_TRUE(disk.Mounted()) << "a tmpfs could not be mounted";
    }
    // The name is appended by plain concatenation below, so folder has to end with a separator;
    // dividing by an empty name is relied on to give it.
    const std::string folder = c.ending == Ending::DiskFull ? disk / "" : plain / "";
    const std::string path = folder + "up.bin";
    // With overwriting on an old file is there to be replaced; with it off there is none.
    const Bytes old = PatternBytes(20000, 7);
    if (c.overwrite)
        WriteFile(path, old);

    UdpPeer client;
    RunningTransfer upload({.IsRead = false,
                            .FileName = path,
                            .Timeout = 1,
                            .BlockRetries = 1,
                            .AllowOverwrite = c.overwrite,
                            .AllowCreate = true},
                           Loopback(client.Port()));
    // Asking for a time-out makes the first answer an OACK instead of ACK 0. It must be taken off
    // the socket here, or the next NextFrom would return it in place of ACK 1.
    ASSERT_EQ(NextFrom(client, upload.Port()), OAckPacket({{"timeout", "1"}}));
    const Bytes block(kBlock, 0x5A);
    client.SendTo(upload.Port(), DataPacket(1, block));
    ASSERT_EQ(NextFrom(client, upload.Port()), AckPacket(1));
    // Shows that a temporary file exists at this point, so that finding 0 at the end proves it was
    // removed and not merely never made.
    EXPECT_EQ(UploadTemps(folder), 1);

    switch (c.ending) {
    case Ending::ClientError:
        client.SendTo(upload.Port(), ErrorPacket(0, "changed my mind"));
        break;
    case Ending::TimeOut:
        break; // silence: one try of 1 s
    case Ending::Cancel:
        // Object() is const, but Progress is a pointer, so the flag behind it can still be set
        // while the transfer runs.
        upload.Object().Progress->Cancel.store(true);
        break;
    case Ending::Stop:
        // Stop joins the thread, so the WaitDone below returns at once in this case.
        upload.Stop();
        break;
    // The limit of 400 is far out of reach: 64 KiB hold at most 128 blocks of 512 bytes, and fewer
    // when the old file's 20000 bytes are there too. The first answer that is not the expected ACK
    // must be the write error.
    case Ending::DiskFull:
        // Full blocks until the file system has no room left for the next.
        for (std::uint16_t n = 2; n < 400; ++n) {
            client.SendTo(upload.Port(), DataPacket(n, block));
            const std::optional<Bytes> answer = NextFrom(client, upload.Port());
            ASSERT_TRUE(answer.has_value());
            if (*answer != AckPacket(n)) {
                EXPECT_EQ(*answer, ErrorPacket(0, "Unable to write to the file."));
                break;
            }
        }
        break;
    }
    // The folder may be judged only once Run has returned; until then the temporary file could
    // still be there.
    ASSERT_TRUE(upload.WaitDone(5s));
    EXPECT_FALSE(upload.Completed());
    if (c.overwrite)
        EXPECT_EQ(ReadFile(path), old);
    else
        EXPECT_FALSE(stdfs::exists(path));
    EXPECT_EQ(UploadTemps(folder), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadEnding,
    ::testing::Values(EndingCase{"client_error_overwrite", Ending::ClientError, true},
                      EndingCase{"client_error_new", Ending::ClientError, false},
                      EndingCase{"time_out_overwrite", Ending::TimeOut, true},
                      EndingCase{"time_out_new", Ending::TimeOut, false},
                      EndingCase{"cancel_overwrite", Ending::Cancel, true},
                      EndingCase{"cancel_new", Ending::Cancel, false},
                      EndingCase{"stop_overwrite", Ending::Stop, true},
                      EndingCase{"stop_new", Ending::Stop, false},
                      EndingCase{"disk_full_overwrite", Ending::DiskFull, true},
                      EndingCase{"disk_full_new", Ending::DiskFull, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The new content is exactly one full block, so the ACK of block 1 leaves the upload open and an
// empty DATA 2 is needed to end it. In between, a second transfer with its own client reads the
// 700 old bytes as blocks of 512 and 188.
TEST(UploadInProgress, ReaderGetsTheOldFileUntilTheLastBlock) {
    TempDir dir;
    const std::string path = dir / "boot.bin";
    const Bytes old = PatternBytes(700, 3);
    WriteFile(path, old);
    UdpPeer uploader;
    RunningTransfer upload({.IsRead = false, .FileName = path, .AllowOverwrite = true},
                           Loopback(uploader.Port()));
    ASSERT_EQ(NextFrom(uploader, upload.Port()), AckPacket(0));
    const Bytes fresh = PatternBytes(kBlock, 9);
    uploader.SendTo(upload.Port(), DataPacket(1, fresh));
    ASSERT_EQ(NextFrom(uploader, upload.Port()), AckPacket(1));
    {
        UdpPeer reader;
        RunningTransfer read({.FileName = path}, Loopback(reader.Port()));
        EXPECT_EQ(Download(reader, read.Port(), kBlock), old);
        EXPECT_TRUE(read.WaitDone(2s));
    }
    EXPECT_EQ(ReadFile(path), old);
    uploader.SendTo(upload.Port(), DataPacket(2, {}));
    EXPECT_EQ(NextFrom(uploader, upload.Port()), AckPacket(2));
    // Read straight after the ACK without waiting for Run, so the new file must have taken the
    // name before the last ACK goes out.
    EXPECT_EQ(ReadFile(path), fresh);
    EXPECT_EQ(UploadTemps(dir.Path()), 0);
}

// The name is free when the upload starts, hence ACK 0, and is taken before the data arrives. The
// four bytes of DATA 1 make it the last block as well, so the clash shows when the upload would
// take the name, and error 6 comes instead of ACK 1.
TEST(UploadInProgress, WithoutOverwriteAFileThatAppearedMeanwhileIsKept) {
    TempDir dir;
    const std::string path = dir / "new.bin";
    UdpPeer client;
    RunningTransfer upload({.IsRead = false, .FileName = path}, Loopback(client.Port()));
    ASSERT_EQ(NextFrom(client, upload.Port()), AckPacket(0));
    const Bytes theirs = ToBytes("written by someone else");
    WriteFile(path, theirs);
    client.SendTo(upload.Port(), DataPacket(1, ToBytes("mine")));
    EXPECT_EQ(NextFrom(client, upload.Port()),
              ErrorPacket(6, "File exists, overwrite prohibited."));
    EXPECT_TRUE(upload.WaitDone(2s));
    EXPECT_FALSE(upload.Completed());
    EXPECT_EQ(ReadFile(path), theirs);
    EXPECT_EQ(UploadTemps(dir.Path()), 0);
}

TEST(UploadInProgress, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir / "script.sh";
    WriteFile(path, ToBytes("old"));
    // Mode 0750 differs from the 0644 or 0600 that a newly created file commonly gets, so the
    // final comparison would notice if the old mode were not carried over.
    stdfs::permissions(path, stdfs::perms(0750));
    UdpPeer client;
    RunningTransfer upload({.IsRead = false, .FileName = path, .AllowOverwrite = true},
                           Loopback(client.Port()));
    ASSERT_EQ(NextFrom(client, upload.Port()), AckPacket(0));
    client.SendTo(upload.Port(), DataPacket(1, ToBytes("new")));
    EXPECT_EQ(NextFrom(client, upload.Port()), AckPacket(1));
    EXPECT_EQ(ReadFile(path), ToBytes("new"));
    EXPECT_EQ(stdfs::status(path).permissions(), stdfs::perms(0750));
}

} // namespace
} // namespace velto::test

// The temporary files of uploads as the server shows them: never a client's to read
// or write, gone when the program exits mid-upload, and swept away at the next start
// when a crash has left them.
#include "ServerFixture.h"

#include <filesystem>
#include <string>

#include "platform/StagedUpload.h"
#include "platform/Thread.h"

namespace velto::test {
namespace {

namespace stdfs = std::filesystem;

int UploadTemps(const std::string& folder) {
    int count = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        count += fs::IsUploadTempName(entry.path().filename().string()) ? 1 : 0;
    return count;
}

class UploadTempFile : public ServerTest {};

TEST_F(UploadTempFile, CrashLeftoversAreRemovedAtStart) {
    stdfs::create_directories(root_ / "images/old");
    const std::string leftover = root_ / "images/old/.velto-upload.Zx81Kq0Lm2Pa";
    WriteFile(leftover, "half a kernel");
    WriteFile(root_ / "images/kernel", "whole");
    Start();
    EXPECT_FALSE(stdfs::exists(leftover));
    EXPECT_EQ(ReadFile(root_ / "images/kernel"), ToBytes("whole"));
}

TEST_F(UploadTempFile, ClientsCanNeitherReadNorWriteOne) {
    module_->AllowOverwrite = true;
    Start();
    UdpPeer uploader;
    sockaddr_in from{};
    ASSERT_EQ(AskTransfer(uploader, Request(2, "up.bin"), &from), AckPacket(0));
    std::string temp;
    for (const auto& entry : stdfs::directory_iterator(root_.Path()))
        temp = entry.path().filename().string();
    ASSERT_TRUE(fs::IsUploadTempName(temp));
    UdpPeer client;
    for (const std::uint16_t opcode : {1, 2}) {
        client.SendTo(Port(), Request(opcode, temp));
        EXPECT_EQ(ReceiveFromPort(client, Port(), 3s), ErrorPacket(2, "Access is denied."));
    }
    uploader.SendTo(from, DataPacket(1, ToBytes("done")));
    EXPECT_EQ(ReceiveFromTransfer(uploader, 3s), AckPacket(1));
    EXPECT_EQ(ReadFile(root_ / "up.bin"), ToBytes("done"));
    EXPECT_EQ(UploadTemps(root_.Path()), 0);
}

TEST_F(UploadTempFile, ProgramExitMidUploadLeavesTheOldFile) {
    module_->AllowOverwrite = true;
    WriteFile(root_ / "up.bin", "old");
    Start();
    UdpPeer uploader;
    sockaddr_in from{};
    ASSERT_EQ(AskTransfer(uploader, Request(2, "up.bin"), &from), AckPacket(0));
    uploader.SendTo(from, DataPacket(1, Bytes(512, 0x11)));
    ASSERT_EQ(ReceiveFromTransfer(uploader, 3s), AckPacket(1));
    EXPECT_EQ(UploadTemps(root_.Path()), 1);
    module_.reset();
    EXPECT_TRUE(WaitFor([] { return TThread::LiveCount() == 0; }, 5s));
    EXPECT_EQ(ReadFile(root_ / "up.bin"), ToBytes("old"));
    EXPECT_EQ(UploadTemps(root_.Path()), 0);
}

} // namespace
} // namespace velto::test

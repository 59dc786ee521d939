// Starting, stopping and destroying the module: refused starts, a port that cannot
// be bound, and a module that goes away while a transfer still runs.
#include "ServerFixture.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "net/SocketHeaders.h"

#include "platform/OsError.h"
#include "platform/Thread.h"
#include "support/SocketErrors.h"

namespace velto::test {
namespace {

TEST_F(ServerTest, StartWithInvalidRootThrows) {
    const std::string file = root_ / "file.txt";
    WriteFile(file, "x");
    for (const std::string& root : {std::string(), root_ / "missing", file}) {
        module_->RootPath = root;
        try {
            module_->SetServerActive(true);
            ADD_FAILURE() << "started with root \"" << root << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The root file path is not valid!");
        }
        EXPECT_FALSE(module_->BaseUdpRx1.Active());
        EXPECT_FALSE(module_->IsBusy());
    }
}

TEST_F(ServerTest, StartTwiceAndStopListen) {
    Start();
    module_->SetServerActive(true);
    EXPECT_EQ(module_->ListeningPort(), Port());
    EXPECT_TRUE(module_->IsBusy());
    EXPECT_EQ(module_->ListenError(), "");
    module_->SetServerActive(false);
    EXPECT_FALSE(module_->IsBusy());
}

// A root relative to the current folder, with "." and doubled separators, is made
// absolute and clean at start and serves the folder it names.
TEST_F(ServerTest, RelativeRootIsCleanedAndServes) {
    WriteFile(root_ / "a.bin", "abc");
    namespace stdfs = std::filesystem;
    // Windows has no relative path from one drive to another: when the temporary
    // folder is on another drive, the module starts from the root's parent folder.
    struct CurrentFolder {
        stdfs::path saved = stdfs::current_path();
        ~CurrentFolder() { stdfs::current_path(saved); }
    } restored;
    stdfs::path relative = stdfs::relative(root_.Path());
    if (relative.empty()) {
        stdfs::current_path(stdfs::path(root_.Path()).parent_path());
        relative = stdfs::relative(root_.Path());
    }
    module_->RootPath = relative.string() + "//./";
    Start();
    EXPECT_EQ(module_->RootPath, root_.Path());
    UdpPeer client;
    sockaddr_in transfer{};
    EXPECT_EQ(AskTransfer(client, Request(1, "a.bin"), &transfer), DataPacket(1, ToBytes("abc")));
    client.SendTo(transfer, AckPacket(1));
}

TEST_F(ServerTest, PortInUseIsReported) {
    UdpPeer occupant;
    module_->SetLocalPort(std::to_string(occupant.Port()));
    module_->SetServerActive(true);
    EXPECT_TRUE(WaitFor([&] { return !module_->IsBusy(); }, 3s));
    // The system's own text for the port in use ("Address already in use" on Linux),
    // never that of no error.
    const std::string reason = oserror::Text(AddressInUseError());
    EXPECT_NE(reason, oserror::Text(0));
    EXPECT_EQ(module_->ListenError(),
              "Cannot listen on UDP port " + std::to_string(occupant.Port()) + ": " + reason);
}

// Stop gives the port back before it returns, so that a Start right after it (the
// operator's Stop then Start) listens on the same port again.
TEST_F(ServerTest, StartRightAfterStopListensAgain) {
    module_->SetLocalPort(std::to_string(PortOutsideEphemeralRange()));
    Start();
    for (int round = 0; round < 200; ++round) {
        module_->SetServerActive(false);
        module_->SetServerActive(true);
        ASSERT_TRUE(WaitFor([&] { return module_->ListeningPort() != 0 || !module_->IsBusy(); }))
            << "round " << round;
        ASSERT_EQ(module_->ListenError(), "") << "round " << round;
        ASSERT_EQ(module_->ListeningPort(), Port());
    }
}

// At program exit the module goes while transfers run: each client hears ERROR 0
// "Server shutting down" from its transfer's port before that port closes, instead of
// waiting out its time-outs; an upload stores nothing of what it had received.
TEST_F(ServerTest, DestroyedWhileTransfersRunTellsTheirClients) {
    WriteFile(root_ / "big.bin", PatternBytes(5000));
    module_->RxWaitTimeSec = 10;
    module_->BlockRetries = 10;
    // Transfer ports the system hands out to no bind to port 0: the ACK sent below to
    // one that has closed reaches no other test's socket.
    module_->PortRangeLow = PortOutsideEphemeralRange(2);
    module_->PortRangeHigh = static_cast<std::uint16_t>(module_->PortRangeLow + 1);
    Start();
    UdpPeer reader;
    const sockaddr_in download = BeginRead(reader, "big.bin");
    UdpPeer writer;
    sockaddr_in upload{};
    ASSERT_EQ(AskTransfer(writer, Request(2, "up.bin"), &upload), AckPacket(0));
    const Bytes part = PatternBytes(512, 9);
    writer.SendTo(upload, DataPacket(1, part));
    ASSERT_EQ(ReceiveFromPort(writer, ntohs(upload.sin_port), 3s), AckPacket(1));

    module_.reset();
    const Bytes shuttingDown = ErrorPacket(0, "Server shutting down");
    EXPECT_EQ(ReceiveFromPort(reader, ntohs(download.sin_port), 2s), shuttingDown);
    EXPECT_EQ(ReceiveFromPort(writer, ntohs(upload.sin_port), 2s), shuttingDown);
    // The end notifications find the module gone and do nothing.
    EXPECT_TRUE(WaitFor([] { return TThread::LiveCount() == 0; }, 2s));
    EXPECT_FALSE(std::filesystem::exists(root_ / "up.bin"));
    // big.bin alone: no temporary file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path()),
                            std::filesystem::directory_iterator()),
              1);
    reader.SendTo(download, AckPacket(1));
    EXPECT_FALSE(reader.ReceiveData(300ms, true).has_value());
}

} // namespace
} // namespace velto::test

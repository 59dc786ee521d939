// Starting, stopping and destroying the module: refused starts, a port that cannot
// be bound, and a module that goes away while a transfer still runs.
#include "ServerFixture.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>

#include "platform/Thread.h"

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
    module_->RootPath = std::filesystem::relative(root_.Path()).string() + "//./";
    Start();
    EXPECT_EQ(module_->RootPath, root_.Path());
    UdpPeer client;
    client.SendTo(Port(), Request(1, "a.bin"));
    sockaddr_in transfer{};
    EXPECT_EQ(ReceiveFromTransfer(client, 3s, &transfer), DataPacket(1, ToBytes("abc")));
    client.SendTo(transfer, AckPacket(1));
}

TEST_F(ServerTest, PortInUseIsReported) {
    UdpPeer occupant;
    module_->SetLocalPort(std::to_string(occupant.Port()));
    module_->SetServerActive(true);
    EXPECT_TRUE(WaitFor([&] { return !module_->IsBusy(); }, 3s));
    EXPECT_EQ(module_->ListenError(), "Cannot listen on UDP port " +
                                          std::to_string(occupant.Port()) +
                                          ": Address already in use");
}

TEST_F(ServerTest, DestroyedWhileTransferRunsStopsIt) {
    WriteFile(root_ / "big.bin", PatternBytes(5000));
    module_->RxWaitTimeSec = 10;
    module_->BlockRetries = 10;
    Start();
    UdpPeer client;
    client.SendTo(Port(), Request(1, "big.bin"));
    sockaddr_in transfer{};
    ASSERT_TRUE(ReceiveFromTransfer(client, 3s, &transfer).has_value());

    module_.reset();
    // The transfer sees the stop at its next slice; its end notification finds the
    // module gone and does nothing.
    EXPECT_TRUE(WaitFor([] { return TThread::LiveCount() == 0; }, 2s));
    client.SendTo(transfer, AckPacket(1));
    EXPECT_FALSE(client.ReceivePumping(300ms).has_value());
}

} // namespace
} // namespace velto::test

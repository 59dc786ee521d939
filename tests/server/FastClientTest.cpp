// Clients that move fast and keep one port: each request is sent the moment the
// transfer before it has ended for the client (its last ACK sent, or a refusal
// received). Every such request is a new one and is served at once, however the
// main thread's work on the ended transfer and on the request interleave.
#include "ServerFixture.h"

#include <arpa/inet.h>

namespace velto::test {
namespace {

constexpr int kRounds = 300;

class FastClient : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        module_->AllowOverwrite = true;
        module_->RxWaitTimeSec = 2;
        module_->BlockRetries = 3;
        WriteFile(root_ / "f.bin", PatternBytes(100, 7));
        Start();
    }

    // Reads the one-block file f.bin and sends the ACK of its only block.
    void Get(UdpPeer& client) {
        client.SendTo(Port(), Request(1, "f.bin"));
        sockaddr_in from{};
        const std::optional<Bytes> data = ReceiveFromTransfer(client, 3s, &from);
        ASSERT_TRUE(data.has_value()) << "no answer to the download";
        ASSERT_EQ(OpcodeOf(*data), 3) << "download refused";
        client.SendTo(from, AckPacket(1));
    }

    // The answer to the request just sent: empty when none came in time.
    std::optional<Bytes> Answer(UdpPeer& client, sockaddr_in* from) {
        return ReceiveFromTransfer(client, 1s, from);
    }
};

// A download followed at once by an upload of the same file: the download's shared
// lock must be gone before its session is.
TEST_F(FastClient, UploadRightAfterDownloadOfSameFile) {
    UdpPeer client;
    int refused = 0;
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        Get(client);
        client.SendTo(Port(), Request(2, "f.bin"));
        sockaddr_in from{};
        const std::optional<Bytes> answer = Answer(client, &from);
        ASSERT_TRUE(answer.has_value()) << "upload request dropped in round " << round;
        if (OpcodeOf(*answer) != 4) {
            ++refused;
            continue;
        }
        client.SendTo(from, DataPacket(1, PatternBytes(100, 7)));
        ASSERT_EQ(ReceiveFromPort(client, ntohs(from.sin_port), 3s), AckPacket(1));
    }
    EXPECT_EQ(refused, 0) << "uploads refused out of " << kRounds;
}

} // namespace
} // namespace velto::test

// Clients that move fast and keep one port: each request is sent the moment the
// transfer before it has ended for the client (its last ACK sent, or a refusal
// received). Every such request is a new one and is served at once, however the
// main thread's work on the ended transfer and on the request interleave.
#include "ServerFixture.h"

#include "net/SocketHeaders.h"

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
        sockaddr_in from{};
        const std::optional<Bytes> data = AskTransfer(client, Request(1, "f.bin"), &from);
        ASSERT_TRUE(data.has_value()) << "no answer to the download";
        ASSERT_EQ(OpcodeOf(*data), 3) << "download refused";
        client.SendTo(from, AckPacket(1));
    }

    // The answer to the request just sent: empty when none came in time. A dropped
    // request never answers; the limit only has to outlast a loaded machine (under
    // Wine, a busy one took more than a second to start a transfer).
    std::optional<Bytes> Answer(UdpPeer& client, sockaddr_in* from) {
        return ReceiveFromTransfer(client, 3s, from);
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

// The same download asked again right after the last ACK is a new request, not a
// repeat of the one that has just been served.
TEST_F(FastClient, SameDownloadRightAfterLastAck) {
    UdpPeer client;
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        Get(client);
        client.SendTo(Port(), Request(1, "f.bin"));
        sockaddr_in from{};
        const std::optional<Bytes> answer = Answer(client, &from);
        ASSERT_TRUE(answer.has_value()) << "second download dropped in round " << round;
        ASSERT_EQ(OpcodeOf(*answer), 3);
        client.SendTo(from, AckPacket(1));
    }
}

// A request sent right after a refusal ERROR (which a transfer sent from its own
// port) is served, whether it names something else or asks the same again.
TEST_F(FastClient, RequestRightAfterRefusal) {
    struct Case {
        const char* label;
        Bytes next;
        std::uint16_t opcode;
    };
    const Case cases[] = {
        {"another file", Request(1, "f.bin"), 3},
        {"the same again", Request(1, "missing.bin"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UdpPeer client;
        for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
            client.SendTo(Port(), Request(1, "missing.bin"));
            sockaddr_in from{};
            const std::optional<Bytes> refusal = Answer(client, &from);
            ASSERT_TRUE(refusal.has_value());
            ASSERT_EQ(*refusal, ErrorPacket(1, "File does not exist."));
            client.SendTo(Port(), c.next);
            const std::optional<Bytes> answer = Answer(client, &from);
            ASSERT_TRUE(answer.has_value()) << "request dropped in round " << round;
            ASSERT_EQ(OpcodeOf(*answer), c.opcode);
            if (c.opcode == 3)
                client.SendTo(from, AckPacket(1));
        }
    }
}

} // namespace
} // namespace velto::test

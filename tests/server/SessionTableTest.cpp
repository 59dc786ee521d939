// The session table at work: one session per client port and address, counted while
// its transfer runs, removed when it ends (an upload's already when its dally
// begins), and kept busy after a stop until the last one has gone.
#include "ServerFixture.h"

#include "net/SocketHeaders.h"

#include "platform/Thread.h"
#include "server/TftpTransferThread.h"

namespace velto::test {
namespace {

class Sessions : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        WriteFile(root_ / "two.bin", PatternBytes(600));
        module_->RxWaitTimeSec = 5;
    }
};

TEST_F(Sessions, RepeatedRequestIgnoredOtherPortServed) {
    Start();
    UdpPeer first;
    const sockaddr_in transfer1 = BeginRead(first, "two.bin");
    EXPECT_EQ(module_->SessionCount(), 1);

    // The same client again, with a request and with a stray ACK: no answer from the
    // listening port, no second session.
    first.SendTo(Port(), Request(1, "two.bin"));
    first.SendTo(Port(), AckPacket(1));
    EXPECT_FALSE(ReceiveFromPort(first, Port(), 300ms).has_value());
    EXPECT_EQ(module_->SessionCount(), 1);

    // The same address from another port is another client.
    UdpPeer second;
    const sockaddr_in transfer2 = BeginRead(second, "two.bin");
    EXPECT_NE(transfer2.sin_port, transfer1.sin_port);
    EXPECT_EQ(module_->SessionCount(), 2);

    first.SendTo(transfer1, ErrorPacket(0, "stop"));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 1; }, 3s));
    second.SendTo(transfer2, ErrorPacket(0, "stop"));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
    EXPECT_FALSE(module_->HasSessions());
}

// An interactive client keeps its port: right after its last DATA packet it sends its
// next request, which may reach the listening port before its last ACK reaches the
// transfer. That request is served once the download completes; a mere repeat of the
// first request is not.
TEST_F(Sessions, NextRequestSentBeforeLastAckIsServedOnCompletion) {
    struct Case {
        const char* label;
        Bytes next;
        bool served;
    };
    const Case cases[] = {
        {"upload", Request(2, "up.bin"), true},
        {"other download", Request(1, "two.bin", "netascii"), true},
        {"repeat", Request(1, "two.bin"), false},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UdpPeer client;
        const sockaddr_in transfer = BeginRead(client, "two.bin");
        client.SendTo(transfer, AckPacket(1));
        const std::optional<Bytes> last = ReceiveFromPort(client, ntohs(transfer.sin_port), 3s);
        ASSERT_TRUE(last.has_value());

        client.SendTo(Port(), c.next);
        // Handled while the session still runs: no answer yet, from anywhere.
        EXPECT_FALSE(client.ReceivePumping(300ms).has_value());
        client.SendTo(transfer, AckPacket(2));

        sockaddr_in from{};
        const std::optional<Bytes> answer = ReceiveFromTransfer(client, 1500ms, &from);
        EXPECT_EQ(answer.has_value(), c.served);
        if (answer) {
            EXPECT_NE(from.sin_port, transfer.sin_port);
            EXPECT_EQ(OpcodeOf(*answer), c.next[1] == 2 ? 4 : 3);
            client.SendTo(from, ErrorPacket(0, "done"));
        }
        EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
    }
}

TEST_F(Sessions, BusyAfterStopUntilLastSessionEnds) {
    Start();
    UdpPeer client;
    const sockaddr_in transfer = BeginRead(client, "two.bin");
    module_->SetServerActive(false);
    EXPECT_FALSE(module_->BaseUdpRx1.Active());
    // A stop does not cut a running transfer short.
    PumpFor(200ms);
    EXPECT_TRUE(module_->IsBusy());
    EXPECT_EQ(module_->SessionCount(), 1);

    client.SendTo(transfer, AckPacket(1));
    const std::optional<Bytes> last = ReceiveFromPort(client, ntohs(transfer.sin_port), 3s);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(OpcodeOf(*last), 3);
    EXPECT_EQ(last->size(), 4u + 88u);
    EXPECT_TRUE(module_->IsBusy());
    client.SendTo(transfer, AckPacket(2));
    EXPECT_TRUE(WaitFor([&] { return !module_->IsBusy(); }, 3s));
    EXPECT_EQ(module_->SessionCount(), 0);
}

TEST_F(Sessions, StopWhileStoppedLeavesSessionsAlone) {
    Start();
    UdpPeer client;
    BeginRead(client, "two.bin");
    module_->SetServerActive(false);
    module_->SetServerActive(false);
    EXPECT_EQ(module_->SessionCount(), 1);
}

TEST_F(Sessions, ThreadTerminatedBeforeItRunsStillLeavesTable) {
    Start();
    UdpPeer client;
    const sockaddr_in peer = Loopback(client.Port());
    // Self-freeing once resumed, like every transfer thread the module starts.
    TTransferRequest request;
    request.FileName = root_ / "two.bin";
    request.Peer = peer;
    request.RxWaitTimeSec = 1;
    auto* thread = new TFtpTransferThread(std::move(request));
    thread->FreeOnTerminate = true;
    thread->OnTerminate = [this](TThread* t) { module_->TransferThreadTerminated(t); };
    module_->AddSession(peer, thread);
    EXPECT_TRUE(module_->FindSession(peer));
    module_->TerminateSessions();
    thread->Resume();
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
    // The transfer never ran: nothing was sent.
    EXPECT_FALSE(client.ReceivePumping(300ms).has_value());
}

TEST_F(Sessions, SettingsChangedDuringTransferDoNotReachIt) {
    module_->RxWaitTimeSec = 1;
    module_->BlockRetries = 2;
    Start();
    UdpPeer client;
    const sockaddr_in transfer = BeginRead(client, "two.bin");
    module_->RxWaitTimeSec = 10;
    module_->BlockRetries = 10;
    // Two tries of about a second each: the first DATA went, one repeat follows, then
    // the transfer gives up.
    const std::optional<Bytes> repeat = ReceiveFromPort(client, ntohs(transfer.sin_port), 3s);
    ASSERT_TRUE(repeat.has_value());
    EXPECT_EQ(OpcodeOf(*repeat), 3);
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 4s));
    EXPECT_FALSE(ReceiveFromPort(client, ntohs(transfer.sin_port), 300ms).has_value());
}

TEST_F(Sessions, UploadLeavesTableWhenItsDallyBegins) {
    Start();
    UdpPeer client;
    // The dally lasts the request's time-out: long enough to see the session gone
    // while the upload's thread still runs.
    sockaddr_in upload{};
    const std::optional<Bytes> oack =
        AskTransfer(client, Request(2, "up.bin", "octet", {{"timeout", "2"}}), &upload);
    ASSERT_TRUE(oack.has_value());
    ASSERT_EQ(OpcodeOf(*oack), 6);
    client.SendTo(upload, DataPacket(1, ToBytes("hello")));
    const std::optional<Bytes> ack = ReceiveFromPort(client, ntohs(upload.sin_port), 3s);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(*ack, AckPacket(1));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 1s));
    EXPECT_EQ(ReadFile(root_ / "up.bin"), ToBytes("hello"));

    // The same client goes on at once ("put" then "get" from one port). The upload's
    // end notification, arriving later, must not remove this new session.
    const sockaddr_in download = BeginRead(client, "two.bin");
    EXPECT_EQ(module_->SessionCount(), 1);
    // Left running: the download (with either runner).
    EXPECT_TRUE(WaitFor([&] { return module_->RunningTransfers() <= 1; }, 4s))
        << "the upload's transfer did not end";
    EXPECT_EQ(module_->SessionCount(), 1);
    client.SendTo(download, ErrorPacket(0, "stop"));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

} // namespace
} // namespace velto::test

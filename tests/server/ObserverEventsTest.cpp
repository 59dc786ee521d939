// The observer at the wire: each scenario, played by a client over real sockets,
// gives the right events with the right fields, each once; the listening events; the
// snapshot's live counters and a cancel through it; caught exceptions reported.
#include "ServerFixture.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/SocketHeaders.h"

#include "platform/MainThread.h"
#include "platform/OsError.h"
#include "platform/Thread.h"
#include "server/TftpObserver.h"
#include "support/SocketErrors.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

// Records every event; all of them arrive on the main thread, where the tests run.
class Recorder : public TTftpObserver {
public:
    void ListeningStarted(const std::string& address, std::uint16_t port) override {
        listening.push_back(address + ":" + std::to_string(port));
    }
    void ListeningStopped() override { ++stopped; }
    void ListeningFailed(const std::string& reason) override { failures.push_back(reason); }
    void RequestRefused(const TRefusal& refusal) override { refusals.push_back(refusal); }
    void TransferStarted(const TTransferInfo& transfer) override { started.push_back(transfer); }
    void TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end) override {
        ended.emplace_back(transfer, end);
    }
    void Caught(const std::string& where, const std::string& what) override {
        caught.push_back(where + ": " + what);
    }

    std::vector<std::string> listening;
    int stopped = 0;
    std::vector<std::string> failures;
    std::vector<TRefusal> refusals;
    std::vector<TTransferInfo> started;
    std::vector<std::pair<TTransferInfo, TTransferEnd>> ended;
    std::vector<std::string> caught;
};

class EventTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        module_->SetObserver(recorder_);
        WriteFile(root_ / "a.bin", PatternBytes(1000));
    }

    std::string ClientText(const UdpPeer& client) const {
        return "127.0.0.1:" + std::to_string(client.Port());
    }

    // The first DATA of a download of a.bin in 512-byte blocks; its sender is the
    // transfer's port.
    void FirstBlock(UdpPeer& client, sockaddr_in& transfer) {
        client.SendTo(Port(), Request(TFTP_RRQ, "a.bin", "octet", {{"blksize", "512"}}));
        const std::optional<Bytes> oack = ReceiveFromTransfer(client, 3s, &transfer);
        ASSERT_TRUE(oack && OpcodeOf(*oack) == TFTP_OACK);
        client.SendTo(transfer, AckPacket(0));
        const std::optional<Bytes> data = ReceiveFromTransfer(client, 3s);
        ASSERT_TRUE(data && OpcodeOf(*data) == TFTP_DATA);
    }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

class Scenarios;

struct Scenario {
    std::string label;
    // Plays the client's side; the transfer's port when one answered.
    std::function<void(Scenarios&, UdpPeer&, sockaddr_in&)> play;
    int refusals;
    int started;
    std::optional<TTransferResult> result;
    int code;
    std::string text;
    std::uint64_t bytes;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.label;
}

class Scenarios : public EventTest, public ::testing::WithParamInterface<Scenario> {
public:
    // The fixture's helpers, for the scenarios' plays.
    void First(UdpPeer& client, sockaddr_in& transfer) { FirstBlock(client, transfer); }
    std::uint16_t ListenPort() const { return Port(); }
    std::optional<Bytes> FromTransfer(UdpPeer& client, sockaddr_in* from = nullptr) {
        return ReceiveFromTransfer(client, 3s, from);
    }
    void DestroyModule() { module_.reset(); }
    TTftpModule& Module() { return *module_; }
};

std::vector<Scenario> ScenarioTable() {
    return {
        {"served",
         [](Scenarios& t, UdpPeer& c, sockaddr_in& tr) {
             t.First(c, tr);
             c.SendTo(tr, AckPacket(1));
             const std::optional<Bytes> last = t.FromTransfer(c);
             ASSERT_TRUE(last && last->size() == 4 + 488);
             c.SendTo(tr, AckPacket(2));
         },
         0, 1, TTransferResult::Complete, -1, "", 1000},
        {"refused at the port",
         [](Scenarios& t, UdpPeer& c, sockaddr_in&) {
             c.SendTo(t.ListenPort(), Request(TFTP_RRQ, "../a.bin"));
         },
         1, 0, std::nullopt, 2, "Access is denied.", 0},
        {"refused by the transfer",
         [](Scenarios& t, UdpPeer& c, sockaddr_in& tr) {
             c.SendTo(t.ListenPort(), Request(TFTP_RRQ, "missing.bin"));
             const std::optional<Bytes> error = t.FromTransfer(c, &tr);
             ASSERT_TRUE(error && OpcodeOf(*error) == TFTP_ERROR);
         },
         0, 0, TTransferResult::Failed, 1, "File does not exist.", 0},
        {"client ERROR",
         [](Scenarios& t, UdpPeer& c, sockaddr_in& tr) {
             t.First(c, tr);
             c.SendTo(tr, ErrorPacket(0, "enough"));
         },
         0, 1, TTransferResult::ClientAborted, 0, "enough", 0},
        {"time-out", [](Scenarios& t, UdpPeer& c, sockaddr_in& tr) { t.First(c, tr); }, 0, 1,
         TTransferResult::TimedOut, -1, "", 0},
        {"cut short at exit",
         [](Scenarios& t, UdpPeer& c, sockaddr_in& tr) {
             t.First(c, tr);
             t.DestroyModule();
         },
         0, 1, TTransferResult::CutShort, 0, "Server shutting down", 0},
        {"cancelled",
         [](Scenarios& t, UdpPeer& c, sockaddr_in& tr) {
             t.First(c, tr);
             const std::vector<TTransferSnapshot> running = t.Module().Snapshot();
             ASSERT_EQ(running.size(), 1u);
             ASSERT_TRUE(t.Module().CancelTransfer(running[0].Info->Id));
             const std::optional<Bytes> error = t.FromTransfer(c);
             ASSERT_TRUE(error && OpcodeOf(*error) == TFTP_ERROR && (*error)[3] == 0);
         },
         0, 1, TTransferResult::Cancelled, 0, "Transfer cancelled by the server's operator.", 0},
    };
}

TEST_P(Scenarios, RightEventsOnce) {
    const Scenario& s = GetParam();
    Start();
    UdpPeer client;
    sockaddr_in transfer{};
    s.play(*this, client, transfer);
    if (HasFatalFailure())
        return;
    if (s.result)
        ASSERT_TRUE(WaitFor([&] { return !recorder_->ended.empty(); }, 10s)) << "no end";
    else
        ASSERT_TRUE(WaitFor([&] { return !recorder_->refusals.empty(); }, 3s)) << "no refusal";
    // Anything doubled would have arrived by now.
    PumpFor(300ms);

    ASSERT_EQ(recorder_->refusals.size(), static_cast<std::size_t>(s.refusals));
    if (s.refusals == 1) {
        const TRefusal& r = recorder_->refusals[0];
        EXPECT_EQ(r.Peer, ClientText(client));
        EXPECT_EQ(r.Op, "RRQ");
        EXPECT_EQ(r.FileName, "../a.bin");
        EXPECT_EQ(r.ErrorCode, s.code);
        EXPECT_EQ(r.ErrorText, s.text);
    }
    ASSERT_EQ(recorder_->started.size(), static_cast<std::size_t>(s.started));
    const std::uint16_t transferPort = ntohs(transfer.sin_port);
    if (s.started == 1) {
        const TTransferInfo& i = recorder_->started[0];
        EXPECT_EQ(i.Peer, ClientText(client));
        EXPECT_EQ(i.Op, TTransferOp::Read);
        EXPECT_EQ(i.FileName, "a.bin");
        EXPECT_EQ(i.Mode, "octet");
        EXPECT_EQ(i.Options,
                  (std::vector<std::pair<std::string, std::string>>{{"blksize", "512"}}));
        EXPECT_EQ(i.Port, transferPort);
    }
    ASSERT_EQ(recorder_->ended.size(), s.result ? 1u : 0u);
    if (s.result) {
        const auto& [i, end] = recorder_->ended[0];
        EXPECT_EQ(i.Peer, ClientText(client));
        EXPECT_EQ(i.FileName, s.label == "refused by the transfer" ? "missing.bin" : "a.bin");
        EXPECT_EQ(i.Port, transferPort);
        if (s.started == 1) {
            EXPECT_EQ(i.Id, recorder_->started[0].Id);
        }
        EXPECT_EQ(end.Started, s.started == 1);
        EXPECT_EQ(end.Outcome.Result, *s.result) << ResultName(end.Outcome.Result);
        EXPECT_EQ(end.Outcome.ErrorCode, s.code);
        EXPECT_EQ(end.Outcome.ErrorText, s.text);
        EXPECT_EQ(end.Bytes, s.bytes);
        EXPECT_EQ(end.Blocks, s.bytes == 1000 ? 2u : 0u);
        EXPECT_GT(end.Duration.count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Observer, Scenarios, ::testing::ValuesIn(ScenarioTable()),
                         [](const auto& test) { return TestNameOf(test.param.label); });

TEST_F(EventTest, UploadReportsGrantedOptionsAndStoredBytes) {
    Start();
    UdpPeer client;
    sockaddr_in transfer{};
    const std::optional<Bytes> oack =
        AskTransfer(client, Request(TFTP_WRQ, "up.bin", "octet", {{"timeout", "1"}}), &transfer);
    ASSERT_TRUE(oack && OpcodeOf(*oack) == TFTP_OACK);
    client.SendTo(transfer, DataPacket(1, PatternBytes(100)));
    ASSERT_TRUE(WaitFor([&] { return !recorder_->ended.empty(); }, 10s));
    ASSERT_EQ(recorder_->started.size(), 1u);
    EXPECT_EQ(recorder_->started[0].Op, TTransferOp::Write);
    EXPECT_EQ(recorder_->started[0].Options,
              (std::vector<std::pair<std::string, std::string>>{{"timeout", "1"}}));
    EXPECT_EQ(recorder_->ended[0].second.Outcome.Result, TTransferResult::Complete);
    EXPECT_EQ(recorder_->ended[0].second.Bytes, 100u);
}

// An upload ends for the operator with its last ACK: its "ended", with its
// duration, comes while the dally that follows (its time-out long) has barely begun;
// the dally still answers a repeat of the last DATA, still counts as a running
// transfer, and adds no second "ended". Rounds, each repeating its last DATA at once,
// so that the repeat meets the end being told.
struct UploadEndCase {
    std::string label;
    int windowSizeMax;
    std::vector<std::pair<std::string, std::string>> options;
};

void PrintTo(const UploadEndCase& c, std::ostream* os) {
    *os << c.label;
}

class UploadEnd : public EventTest, public ::testing::WithParamInterface<UploadEndCase> {};

TEST_P(UploadEnd, EndsAtTheLastAckWhileTheDallyAnswers) {
    const UploadEndCase& c = GetParam();
    module_->WindowSizeMax = c.windowSizeMax;
    Start();
    for (int round = 0; round < 5 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "up" + std::to_string(round) + ".bin";
        const Bytes content = PatternBytes(100 + round);
        UdpPeer client;
        sockaddr_in transfer{};
        const std::optional<Bytes> oack =
            AskTransfer(client, Request(TFTP_WRQ, name, "octet", c.options), &transfer);
        ASSERT_TRUE(oack && OpcodeOf(*oack) == TFTP_OACK);
        client.SendTo(transfer, DataPacket(1, content));
        ASSERT_EQ(ReceiveFromTransfer(client, 3s), AckPacket(1));
        // The client lost that ACK: the dally answers the repeat.
        client.SendTo(transfer, DataPacket(1, content));
        EXPECT_EQ(ReceiveFromTransfer(client, 3s), AckPacket(1));

        // The time-out asked is 6 s: an end told at the dally's end would come too late.
        ASSERT_TRUE(WaitFor([&] { return recorder_->ended.size() == 1; }, 4s));
        const TTransferEnd end = recorder_->ended[0].second;
        EXPECT_EQ(end.Outcome.Result, TTransferResult::Complete);
        EXPECT_EQ(end.Bytes, content.size());
        EXPECT_LT(end.Duration, std::chrono::seconds(3));
        EXPECT_EQ(ReadFile(root_ / name), content);
        EXPECT_EQ(module_->SessionCount(), 0);
        EXPECT_EQ(module_->RunningTransfers(), 1);
        client.SendTo(transfer, DataPacket(1, content));
        EXPECT_EQ(ReceiveFromTransfer(client, 3s), AckPacket(1));

        // Anything else from the client ends the dally, and with it the thread.
        client.SendTo(transfer, AckPacket(0));
        ASSERT_TRUE(WaitFor([&] { return module_->RunningTransfers() == 0; }, 3s));
        PumpFor(100ms);
        EXPECT_EQ(recorder_->ended.size(), 1u);
        recorder_->ended.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Observer, UploadEnd,
    ::testing::Values(UploadEndCase{"lock-step", 0, {{"timeout", "6"}}},
                      UploadEndCase{"windowed", 4, {{"timeout", "6"}, {"windowsize", "4"}}}),
    [](const auto& test) { return TestNameOf(test.param.label); });

TEST_F(EventTest, RetransmissionsAreCounted) {
    module_->BlockRetries = 3;
    Start();
    UdpPeer client;
    sockaddr_in transfer{};
    FirstBlock(client, transfer);
    // Two more copies of DATA 1 come after a second each; then the transfer gives up.
    ASSERT_TRUE(WaitFor([&] { return !recorder_->ended.empty(); }, 15s));
    EXPECT_EQ(recorder_->ended[0].second.Outcome.Result, TTransferResult::TimedOut);
    EXPECT_EQ(recorder_->ended[0].second.Retransmissions, 2u);
}

TEST_F(EventTest, ListeningStartedAndStoppedOnce) {
    Start();
    ASSERT_TRUE(WaitFor([&] { return !recorder_->listening.empty(); }, 3s));
    module_->SetServerActive(false);
    ASSERT_TRUE(WaitFor([&] { return recorder_->stopped > 0; }, 3s));
    // A doubled event would have arrived by now.
    PumpFor(100ms);
    EXPECT_EQ(recorder_->listening,
              std::vector<std::string>{"127.0.0.1:" + std::to_string(Port())});
    EXPECT_EQ(recorder_->stopped, 1);
    EXPECT_TRUE(recorder_->failures.empty());
}

// An ERROR sent to the listening port is never answered (an answer could start two
// servers bouncing errors at each other), whatever it holds; each is noted once.
TEST_F(EventTest, ErrorAtTheListeningPortIsNotedNotAnswered) {
    struct Case {
        Bytes packet;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {ErrorPacket(5, "Unknown transfer ID"), 5, "Unknown transfer ID"},
        {ErrorPacket(0, ""), 0, ""},
        {Bytes{0, 5, 0, 1, 'n', 'o', 't', 'e', 'r', 'm'}, 1, "noterm"},
        {Bytes{0, 5}, 0, ""},
    };
    Start();
    UdpPeer client;
    for (const Case& c : cases)
        client.SendTo(Port(), c.packet);
    ASSERT_TRUE(WaitFor([&] { return recorder_->refusals.size() >= std::size(cases); }, 3s));
    EXPECT_FALSE(client.ReceivePumping(300ms).has_value());
    ASSERT_EQ(recorder_->refusals.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TRefusal& noted = recorder_->refusals[i];
        EXPECT_FALSE(noted.Answered) << i;
        EXPECT_EQ(noted.Peer, ClientText(client)) << i;
        EXPECT_EQ(noted.ErrorCode, cases[i].code) << i;
        EXPECT_EQ(noted.ErrorText, cases[i].text) << i;
    }
    EXPECT_EQ(module_->SessionCount(), 0);
}

TEST_F(EventTest, ListeningFailedSaysWhy) {
    UdpPeer holder; // holds 127.0.0.1 at its port
    module_->SetLocalPort(std::to_string(holder.Port()));
    module_->SetServerActive(true);
    ASSERT_TRUE(WaitFor([&] { return !recorder_->failures.empty(); }, 3s));
    EXPECT_EQ(recorder_->failures[0], "Cannot listen on UDP port " + std::to_string(holder.Port()) +
                                          ": " + oserror::Text(AddressInUseError()));
    EXPECT_TRUE(recorder_->listening.empty());
}

TEST_F(EventTest, SnapshotShowsLiveBytesAndTotal) {
    const Bytes content = PatternBytes(512 * 10);
    WriteFile(root_ / "big.bin", content);
    module_->RxWaitTimeSec = 5;
    Start();
    UdpPeer client;
    client.SendTo(Port(), Request(TFTP_RRQ, "big.bin"));
    sockaddr_in transfer{};
    for (std::uint16_t block = 1; block <= 3; ++block) {
        const std::optional<Bytes> data = ReceiveFromTransfer(client, 3s, &transfer);
        ASSERT_TRUE(data && OpcodeOf(*data) == TFTP_DATA);
        client.SendTo(transfer, AckPacket(block));
    }
    // Three blocks acknowledged: the counters show them while the fourth waits.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<TTransferSnapshot> running = module_->Snapshot();
        return running.size() == 1 && running[0].Bytes == 3 * 512u;
    }));
    const std::vector<TTransferSnapshot> running = module_->Snapshot();
    EXPECT_EQ(running[0].Total, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(running[0].Info->FileName, "big.bin");
    EXPECT_EQ(running[0].Info->Peer, ClientText(client));
    EXPECT_FALSE(module_->CancelTransfer(running[0].Info->Id + 1000));
}

TEST_F(EventTest, CaughtExceptionsReachTheObserver) {
    RouteCaughtExceptions(recorder_);
    mainthread::Post([] { throw std::runtime_error("posted boom"); });

    class Throwing : public TThread {
    protected:
        void Execute() override { throw std::runtime_error("body boom"); }
    };
    {
        Throwing thread;
        thread.Resume();
        thread.WaitFor();
    }
    const bool both = WaitFor([&] { return recorder_->caught.size() >= 2; }, 3s);
    RouteCaughtExceptions(nullptr);
    ASSERT_TRUE(both);
    EXPECT_NE(std::find(recorder_->caught.begin(), recorder_->caught.end(),
                        "main-thread queue: posted boom"),
              recorder_->caught.end());
    EXPECT_NE(
        std::find(recorder_->caught.begin(), recorder_->caught.end(), "thread body: body boom"),
        recorder_->caught.end());
}

} // namespace
} // namespace velto::test

// The event runner's own logic on real sockets on 127.0.0.1: many transfers on few
// workers, each with its own deadlines, a stop that reaches thousands at once, and a
// cancel that reaches one transfer among many.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/OpenFileLimit.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"
#include "tftp/EventRunner.h"
#include "tftp/TftpTransfer.h"
#include "tftp/TftpTypes.h"
#include "TransferHarness.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

// One transfer for the runner, as the test sees it: its port once open, and how it
// ended, read once Ended is set.
class Task : public TRunnerTask {
public:
    Task(TTransferRequest request, std::shared_ptr<std::atomic<bool>> stop)
        : request_(std::move(request)), stop_(std::move(stop)) {}

    TTFtpTransferObj* Begin() override {
        transfer_ = std::make_unique<TTFtpTransferObj>(std::move(request_));
        transfer_->StopRequest = stop_;
        transfer_->Progress = Progress;
        transfer_->OnSocketOpen = [this](std::uint16_t port) { Port.store(port); };
        return transfer_.get();
    }
    void End(const std::string& failure) override {
        Failure = failure;
        Outcome = transfer_->Outcome();
        EndedAt = Clock::now();
        transfer_.reset();
        Ended.store(true, std::memory_order_release);
    }

    std::shared_ptr<TTransferProgress> Progress = std::make_shared<TTransferProgress>();
    std::atomic<std::uint16_t> Port{0};
    std::atomic<bool> Ended{false};
    std::string Failure;
    TTransferOutcome Outcome;
    Clock::time_point EndedAt{};

private:
    TTransferRequest request_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::unique_ptr<TTFtpTransferObj> transfer_;
};

class EventRunner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TEventRunner::Available())
            GTEST_SKIP() << "no event runner on this system";
        WriteFile(dir_ / "file.bin", content_);
    }
    void TearDown() override {
        // Whatever a failed check left running ends now, and the workers with it.
        stop_->store(true);
        runner_.reset();
        EXPECT_TRUE(WaitFor([] { return TThread::LiveCount() == 0; }, 10s))
            << "workers still running after the runner went";
    }

    void StartRunner(int workers) {
        runner_ = std::make_unique<TEventRunner>();
        ASSERT_TRUE(runner_->Start(workers)) << runner_->Error();
        ASSERT_EQ(runner_->Workers(), workers);
    }
    std::shared_ptr<Task> AddDownload(const UdpPeer& client, std::uint16_t waitSec,
                                      std::int32_t retries) {
        TransferSetup setup;
        setup.FileName = dir_ / "file.bin";
        setup.RxWaitTimeSec = waitSec;
        setup.BlockRetries = retries;
        auto task = std::make_shared<Task>(RequestFor(setup, Loopback(client.Port())), stop_);
        runner_->Add(task);
        return task;
    }
    static bool AllEnded(const std::vector<std::shared_ptr<Task>>& tasks) {
        return std::all_of(tasks.begin(), tasks.end(),
                           [](const auto& t) { return t->Ended.load(std::memory_order_acquire); });
    }
    static bool AllOpen(const std::vector<std::shared_ptr<Task>>& tasks) {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->Port != 0; });
    }

    TempDir dir_;
    // Six full blocks and an empty seventh.
    const Bytes content_ = PatternBytes(6 * 512);
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<TEventRunner> runner_;
};

// Every client acknowledges every block as it comes: hundreds of downloads share two
// workers, and each client gets the whole file in order.
TEST_F(EventRunner, ManyDownloadsCompleteOnTwoWorkers) {
    StartRunner(2);
    constexpr int kCount = 300;
    std::vector<std::unique_ptr<UdpPeer>> clients;
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < kCount; ++i) {
        clients.push_back(std::make_unique<UdpPeer>());
        tasks.push_back(AddDownload(*clients.back(), 2, 5));
    }
    std::vector<Bytes> received(kCount);
    std::vector<int> nextBlock(kCount, 1);
    const auto limit = Clock::now() + 30s;
    int finished = 0;
    while (finished < kCount && Clock::now() < limit) {
        std::vector<pollfd> fds;
        for (const auto& c : clients)
            fds.push_back(pollfd{c->Fd(), POLLIN, 0});
        sock::Poll(fds.data(), static_cast<unsigned>(fds.size()), 100);
        for (int i = 0; i < kCount; ++i) {
            if (!(fds[static_cast<std::size_t>(i)].revents & POLLIN))
                continue;
            sockaddr_in from{};
            const std::optional<Bytes> packet =
                clients[static_cast<std::size_t>(i)]->Receive(0ms, &from);
            if (!packet || OpcodeOf(*packet) != TFTP_DATA)
                continue;
            const int block = ((*packet)[2] << 8) | (*packet)[3];
            if (block != nextBlock[static_cast<std::size_t>(i)])
                continue; // a repeat: its ACK already went
            Bytes& got = received[static_cast<std::size_t>(i)];
            got.insert(got.end(), packet->begin() + 4, packet->end());
            ++nextBlock[static_cast<std::size_t>(i)];
            clients[static_cast<std::size_t>(i)]->SendTo(
                from, AckPacket(static_cast<std::uint16_t>(block)));
            if (packet->size() < 4 + 512)
                ++finished;
        }
    }
    ASSERT_EQ(finished, kCount);
    for (const Bytes& got : received)
        EXPECT_EQ(got, content_);
    ASSERT_TRUE(WaitFor([&] { return AllEnded(tasks); }, 10s));
    for (const auto& task : tasks) {
        EXPECT_EQ(task->Outcome.Result, TTransferResult::Complete) << task->Outcome.ErrorText;
        EXPECT_EQ(task->Failure, "");
    }
    EXPECT_EQ(runner_->Running(), 0);
}

// Silent clients on one worker, with time-outs of one and two seconds: each transfer
// sends its first block again at its own deadline, and gives up at its own time.
TEST_F(EventRunner, DeadlinesOfInterleavedTransfersKeepTheirOwnTimes) {
    StartRunner(1);
    UdpPeer client;
    std::vector<std::shared_ptr<Task>> quick, slow;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        quick.push_back(AddDownload(client, 1, 2));
        slow.push_back(AddDownload(client, 2, 2));
    }
    // Two tries each, then the end: about 2.2 s and 4.4 s.
    int datagrams = 0;
    while (Clock::now() - start < 8s && !(AllEnded(quick) && AllEnded(slow))) {
        if (client.Receive(100ms).has_value())
            ++datagrams;
    }
    ASSERT_TRUE(AllEnded(quick) && AllEnded(slow));
    Clock::time_point quickLast{}, slowFirst = Clock::time_point::max();
    for (const auto& t : quick) {
        EXPECT_EQ(t->Outcome.Result, TTransferResult::TimedOut);
        quickLast = std::max(quickLast, t->EndedAt);
    }
    for (const auto& t : slow) {
        EXPECT_EQ(t->Outcome.Result, TTransferResult::TimedOut);
        slowFirst = std::min(slowFirst, t->EndedAt);
    }
    EXPECT_GE(quickLast - start, 1500ms);
    EXPECT_LT(quickLast, slowFirst);
    EXPECT_GE(slowFirst - start, 3500ms);
    // DATA 1 twice from every transfer, nothing more (a loss on loopback is allowed for).
    EXPECT_LE(datagrams, 80);
    EXPECT_GE(datagrams, 76);
}

// Clients that acknowledge the first block half a second late, then fall silent: each
// ACK puts the transfer's deadline later than the moment it was first due, and DATA 2
// comes again one time-out after the ACK, neither sooner nor much later.
TEST_F(EventRunner, DeadlineMovedLaterByAnAckIsKept) {
    StartRunner(1);
    constexpr int kCount = 10;
    std::vector<std::unique_ptr<UdpPeer>> clients;
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < kCount; ++i) {
        clients.push_back(std::make_unique<UdpPeer>());
        tasks.push_back(AddDownload(*clients.back(), 1, 2));
    }
    std::vector<sockaddr_in> transfer(kCount);
    for (int i = 0; i < kCount; ++i) {
        const std::optional<Bytes> first = clients[static_cast<std::size_t>(i)]->Receive(
            3s, &transfer[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(first && OpcodeOf(*first) == TFTP_DATA) << i;
    }
    std::this_thread::sleep_for(500ms);
    // DATA 2 goes after its ACK: its repeat comes a time-out (1.1 s) after that at the
    // earliest; one at DATA 1's first moment would come 0.6 s after it at the latest.
    const Clock::time_point acked = Clock::now();
    const std::clock_t cpuBefore = std::clock();
    for (int i = 0; i < kCount; ++i)
        clients[static_cast<std::size_t>(i)]->SendTo(transfer[static_cast<std::size_t>(i)],
                                                     AckPacket(1));
    for (int i = 0; i < kCount; ++i) {
        UdpPeer& client = *clients[static_cast<std::size_t>(i)];
        const std::optional<Bytes> second = client.Receive(3s);
        ASSERT_TRUE(second && OpcodeOf(*second) == TFTP_DATA) << i;
        ASSERT_EQ((*second)[3], 2) << i;
    }
    for (int i = 0; i < kCount; ++i) {
        const std::optional<Bytes> again = clients[static_cast<std::size_t>(i)]->Receive(3s);
        ASSERT_TRUE(again && OpcodeOf(*again) == TFTP_DATA) << i;
        EXPECT_EQ((*again)[3], 2) << i;
        EXPECT_GE(Clock::now() - acked, 900ms) << i;
    }
    EXPECT_LT(Clock::now() - acked, 2500ms);
    // Waiting a time-out for them took the worker next to no time: it slept until the
    // deadline rather than waking over and over for entries behind it.
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.2) << cpuSeconds;
    ASSERT_TRUE(WaitFor([&] { return AllEnded(tasks); }, 5s));
    for (const auto& task : tasks)
        EXPECT_EQ(task->Outcome.Result, TTransferResult::TimedOut);
}

// With thousands of transfers waiting on their clients, the stop reaches every one of
// them within about a slice: each ends cut short, its client told why.
TEST_F(EventRunner, StopReachesThousandsAtOnce) {
    // A transfer holds its socket and its file; the clients share a few sockets.
    const std::size_t limit = OpenFileLimit();
    const int count = limit == 0 ? 2000 : std::min<int>(2000, static_cast<int>(limit / 2) - 100);
    ASSERT_GE(count, 200) << "the open-file limit is too low for this test";
    StartRunner(2);
    std::vector<std::unique_ptr<UdpPeer>> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(std::make_unique<UdpPeer>());
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back(AddDownload(*clients[static_cast<std::size_t>(i % 20)], 30, 3));
    ASSERT_TRUE(WaitFor([&] { return AllOpen(tasks); }, 20s));
    for (auto& client : clients) {
        while (client->Receive(0ms).has_value()) {
        }
    }
    const Clock::time_point asked = Clock::now();
    stop_->store(true);
    ASSERT_TRUE(WaitFor([&] { return AllEnded(tasks); }, 10s));
    Clock::time_point last{};
    for (const auto& task : tasks) {
        EXPECT_EQ(task->Outcome.Result, TTransferResult::CutShort);
        EXPECT_EQ(task->Outcome.ErrorText, "Server shutting down");
        last = std::max(last, task->EndedAt);
    }
    // One slice, and room for a busy machine.
    EXPECT_LT(last - asked, 2s);
    int errors = 0;
    for (auto& client : clients) {
        while (const std::optional<Bytes> packet = client->Receive(0ms)) {
            if (OpcodeOf(*packet) == TFTP_ERROR)
                ++errors;
        }
    }
    EXPECT_GT(errors, 0);
    EXPECT_EQ(runner_->Running(), 0);
}

// A cancel reaches its transfer alone: its client hears why, the others run on.
TEST_F(EventRunner, CancelEndsOneTransferAmongMany) {
    StartRunner(2);
    std::vector<std::unique_ptr<UdpPeer>> clients;
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<UdpPeer>());
        tasks.push_back(AddDownload(*clients.back(), 30, 3));
    }
    ASSERT_TRUE(WaitFor([&] { return AllOpen(tasks); }, 10s));
    ASSERT_TRUE(clients[7]->Receive(3s).has_value()); // DATA 1
    const Clock::time_point asked = Clock::now();
    tasks[7]->Progress->Cancel.store(true);
    ASSERT_TRUE(WaitFor([&] { return tasks[7]->Ended.load(); }, 5s));
    EXPECT_LT(tasks[7]->EndedAt - asked, 1500ms);
    EXPECT_EQ(tasks[7]->Outcome.Result, TTransferResult::Cancelled);
    const std::optional<Bytes> word = NextFrom(*clients[7], tasks[7]->Port.load());
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(*word, ErrorPacket(0, "Transfer cancelled by the server's operator."));
    EXPECT_EQ(runner_->Running(), 19);
    for (int i = 0; i < 20; ++i) {
        if (i != 7) {
            EXPECT_FALSE(tasks[static_cast<std::size_t>(i)]->Ended.load()) << i;
        }
    }
}

} // namespace
} // namespace velto::test

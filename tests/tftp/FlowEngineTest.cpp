// The four flows driven through a fake link and clock: every packet they send and the
// exact moment it leaves, under loss, duplicates, reordering, silence and wrap-around.
// The loopback tests prove the same behaviours on the wire with loose times; these
// pin the logic to the millisecond.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FakeLink.h"
#include "TransferHarness.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Timeline = std::vector<std::pair<long long, Bytes>>;
using Script = std::function<void(FakeLink&, const Bytes&)>;

Timeline TimelineOf(const FlowRun& run) {
    Timeline out;
    for (const FakeLink::Sent& s : run.sent)
        out.emplace_back(s.atMs, s.packet);
    return out;
}

std::uint16_t BlockOf(const Bytes& packet) {
    return static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
}

Bytes Slice(const Bytes& content, std::size_t from, std::size_t length) {
    return Bytes(content.begin() + static_cast<long>(from),
                 content.begin() + static_cast<long>(std::min(content.size(), from + length)));
}

// DATA block n (from 1) of content in blocks of size.
Bytes Block(const Bytes& content, std::size_t n, std::size_t size = 512) {
    return DataPacket(static_cast<std::uint16_t>(n), Slice(content, (n - 1) * size, size));
}

class FlowEngine : public ::testing::Test {
protected:
    TTransferRequest Download(TransferSetup setup, const Bytes& content) {
        WriteFile(dir_ / "f.bin", content);
        setup.IsRead = true;
        setup.FileName = dir_ / "f.bin";
        return RequestFor(setup, {});
    }
    TTransferRequest Upload(TransferSetup setup) {
        setup.IsRead = false;
        setup.FileName = dir_ / "up.bin";
        setup.RootPath = dir_.Path();
        return RequestFor(setup, {});
    }
    Bytes Uploaded() { return ReadFile(dir_ / "up.bin"); }

    TempDir dir_;
};

// --- Lock-step download: 700 bytes, no options, a 1 s response time-out, 3 tries.

struct LockStepReadCase {
    const char* name;
    Script client;
    Timeline expected; // filled in by the test from the content below
    TTransferResult result;
    long long endMs;
    std::uint64_t retransmissions;
};
void PrintTo(const LockStepReadCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kSmall = PatternBytes(700);
const Bytes kD1 = Block(kSmall, 1), kD2 = Block(kSmall, 2);

// Acknowledges every DATA 10 ms after it left.
void AckAfter10(FakeLink& link, const Bytes& packet) {
    link.Deliver(AckPacket(BlockOf(packet)), 10);
}

class LockStepRead : public FlowEngine, public ::testing::WithParamInterface<LockStepReadCase> {};

TEST_P(LockStepRead, SendsExactlyThisAtTheseTimes) {
    const LockStepReadCase& c = GetParam();
    TransferSetup setup;
    setup.RxWaitTimeSec = 1;
    const FlowRun run = RunOnFakeLink(Download(setup, kSmall), c.client);
    EXPECT_EQ(TimelineOf(run), c.expected);
    EXPECT_EQ(run.outcome.Result, c.result);
    EXPECT_EQ(run.endMs, c.endMs);
    EXPECT_EQ(run.retransmissions, c.retransmissions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockStepRead,
    ::testing::Values(
        LockStepReadCase{
            "in_step", AckAfter10, {{0, kD1}, {10, kD2}}, TTransferResult::Complete, 20, 0},
        // The first DATA is lost: it goes again after 11 slices.
        LockStepReadCase{"data_lost",
                         [n = std::make_shared<int>(0)](FakeLink& link, const Bytes& p) {
                             if ((*n)++ > 0)
                                 AckAfter10(link, p);
                         },
                         {{0, kD1}, {1100, kD1}, {1110, kD2}},
                         TTransferResult::Complete,
                         1120,
                         1},
        // A duplicate ACK 1 while DATA 2 is awaited is passed over: no DATA 2 for it,
        // and the wait keeps its deadline (1100 ms after DATA 2 left).
        LockStepReadCase{"duplicate_ack_passed_over",
                         [n = std::make_shared<int>(0)](FakeLink& link, const Bytes& p) {
                             ++*n;
                             if (*n == 1)
                                 AckAfter10(link, p);
                             else if (*n == 2)
                                 link.Deliver(AckPacket(1), 300);
                             else
                                 AckAfter10(link, p);
                         },
                         {{0, kD1}, {10, kD2}, {1110, kD2}},
                         TTransferResult::Complete,
                         1120,
                         1},
        // A datagram too long for the transfer is lost and costs a slice: DATA 1 goes
        // again at 1000 ms instead of 1100.
        LockStepReadCase{"long_datagram_costs_a_slice",
                         [n = std::make_shared<int>(0)](FakeLink& link, const Bytes& p) {
                             if ((*n)++ == 0)
                                 link.Deliver(PatternBytes(600), 200);
                             else
                                 AckAfter10(link, p);
                         },
                         {{0, kD1}, {1000, kD1}, {1010, kD2}},
                         TTransferResult::Complete,
                         1020,
                         1},
        // A stranger's datagram costs nothing.
        LockStepReadCase{"stranger_costs_nothing",
                         [n = std::make_shared<int>(0)](FakeLink& link, const Bytes& p) {
                             if ((*n)++ == 0)
                                 link.Deliver(AckPacket(1), 200, true);
                             else
                                 AckAfter10(link, p);
                         },
                         {{0, kD1}, {1100, kD1}, {1110, kD2}},
                         TTransferResult::Complete,
                         1120,
                         1},
        // BlockRetries counts the first send: three in all, then the transfer ends.
        LockStepReadCase{"silent_client",
                         nullptr,
                         {{0, kD1}, {1100, kD1}, {2200, kD1}},
                         TTransferResult::TimedOut,
                         3300,
                         2},
        LockStepReadCase{
            "client_error",
            [](FakeLink& link, const Bytes&) { link.Deliver(ErrorPacket(0, "no"), 50); },
            {{0, kD1}},
            TTransferResult::ClientAborted,
            50,
            0},
        // Anything else from the client costs the try at once.
        LockStepReadCase{"other_packet_fails_the_try",
                         [n = std::make_shared<int>(0)](FakeLink& link, const Bytes& p) {
                             if ((*n)++ == 0)
                                 link.Deliver(DataPacket(1, {}), 40);
                             else
                                 AckAfter10(link, p);
                         },
                         {{0, kD1}, {40, kD1}, {50, kD2}},
                         TTransferResult::Complete,
                         60,
                         1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlowEngine, LockStepReadWaitsForRoomInSlicesWhenTheSendBufferIsFull) {
    TransferSetup setup;
    setup.RxWaitTimeSec = 1;
    const FlowRun run = RunOnFakeLink(Download(setup, kSmall), AckAfter10,
                                      [](FakeLink& link) { link.FullSends = 3; });
    EXPECT_EQ(TimelineOf(run), (Timeline{{200, kD1}, {210, kD2}}));
    EXPECT_EQ(run.outcome.Result, TTransferResult::Complete);
}

TEST_F(FlowEngine, LockStepReadCompletesAtTheLastAcksArrival) {
    TransferSetup setup;
    setup.RxWaitTimeSec = 1;
    const FlowRun run = RunOnFakeLink(Download(setup, kSmall), AckAfter10);
    EXPECT_EQ(run.clientDoneAtMs, 20);
}

// 65,538 blocks of 8 bytes: the block number wraps from 65535 to 0 and goes on.
TEST_F(FlowEngine, LockStepReadWrapsPastBlock65535) {
    const Bytes content = PatternBytes(8 * 65537 + 3);
    TransferSetup setup;
    setup.BlockSize = 8;
    const FlowRun run = RunOnFakeLink(Download(setup, content), [](FakeLink& link, const Bytes& p) {
        link.Deliver(AckPacket(OpcodeOf(p) == TFTP_OACK ? 0 : BlockOf(p)), 0);
    });
    ASSERT_EQ(run.sent.size(), 65539u);
    EXPECT_EQ(run.sent[0].packet, OAckPacket({{"blksize", "8"}}));
    Bytes received;
    for (std::size_t i = 1; i < run.sent.size(); ++i) {
        const Bytes& p = run.sent[i].packet;
        ASSERT_EQ(BlockOf(p), static_cast<std::uint16_t>(i)) << i;
        received.insert(received.end(), p.begin() + 4, p.end());
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(run.outcome.Result, TTransferResult::Complete);
}

// --- Windowed download: 2,999 bytes (six blocks), window 4, a 1 s time-out.

const Bytes kSix = PatternBytes(2999);

Timeline Window(long long at, std::size_t first, std::size_t last) {
    Timeline out;
    for (std::size_t n = first; n <= last; ++n)
        out.emplace_back(at, Block(kSix, n));
    return out;
}

Timeline Join(std::initializer_list<Timeline> parts) {
    Timeline out;
    for (const Timeline& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kWindowOAck = OAckPacket({{"windowsize", "4"}});

// The client's side of a windowed download: how it answers the n-th copy of a block
// (counting from 1) 10 ms after it left; blocks with no rule are not answered, except
// the last of a window (block 4) and the file's last (block 6), which are acknowledged.
struct WindowClient {
    std::map<std::pair<int, int>, Bytes> rules; // (block, copy) -> answer
    std::map<int, int> copies;

    void operator()(FakeLink& link, const Bytes& p) {
        if (OpcodeOf(p) == TFTP_OACK) {
            link.Deliver(AckPacket(0), 10);
            return;
        }
        const int block = BlockOf(p);
        const int copy = ++copies[block];
        const auto rule = rules.find({block, copy});
        if (rule != rules.end()) {
            if (!rule->second.empty())
                link.Deliver(rule->second, 10);
            return;
        }
        if (block == 4 || block == 6)
            link.Deliver(AckPacket(static_cast<std::uint16_t>(block)), 10);
    }
};

struct WindowReadCase {
    const char* name;
    std::map<std::pair<int, int>, Bytes> rules;
    Timeline expected; // after the OACK at 0
    long long endMs;
    std::uint64_t retransmissions;
};
void PrintTo(const WindowReadCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowRead : public FlowEngine, public ::testing::WithParamInterface<WindowReadCase> {};

TEST_P(WindowRead, SendsExactlyThisAtTheseTimes) {
    const WindowReadCase& c = GetParam();
    TransferSetup setup;
    setup.RxWaitTimeSec = 1;
    setup.WindowSize = 4;
    setup.WindowSizeMax = 8;
    const FlowRun run = RunOnFakeLink(Download(setup, kSix), WindowClient{c.rules, {}});
    EXPECT_EQ(TimelineOf(run), Join({{{0, kWindowOAck}}, c.expected}));
    EXPECT_EQ(run.outcome.Result, TTransferResult::Complete);
    EXPECT_EQ(run.endMs, c.endMs);
    EXPECT_EQ(run.retransmissions, c.retransmissions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowRead,
    ::testing::Values(
        WindowReadCase{"in_order", {}, Join({Window(10, 1, 4), Window(20, 5, 6)}), 30, 0},
        // Block 2 lost: the client acknowledges block 1, the window goes on from 2.
        WindowReadCase{"gap",
                       {{{4, 1}, AckPacket(1)}, {{4, 2}, AckPacket(5)}},
                       Join({Window(10, 1, 4), Window(20, 2, 5), Window(30, 6, 6)}),
                       40,
                       0},
        // The whole window is lost: it goes again after 11 slices.
        WindowReadCase{"window_lost",
                       {{{4, 1}, {}}},
                       Join({Window(10, 1, 4), Window(1110, 1, 4), Window(1120, 5, 6)}),
                       1130,
                       1},
        // A stale ACK 0 asks for the window again once; its repeat is passed over.
        WindowReadCase{
            "stale_ack_once",
            {{{4, 1}, AckPacket(0)}, {{4, 2}, AckPacket(0)}},
            Join({Window(10, 1, 4), Window(20, 1, 4), Window(1120, 1, 4), Window(1130, 5, 6)}),
            1140,
            2}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Uploads. The client answers the server's n-th datagram (from 0) with datagrams
// due after the delays given.

using Answers = std::map<int, std::vector<std::pair<long long, Bytes>>>;

Script UploadClient(Answers answers) {
    return
        [answers = std::move(answers), n = std::make_shared<int>(0)](FakeLink& link, const Bytes&) {
            const auto found = answers.find((*n)++);
            if (found == answers.end())
                return;
            for (const auto& [delay, packet] : found->second)
                link.Deliver(packet, delay);
        };
}

struct UploadCase {
    const char* name;
    Answers answers;
    Timeline expected;
    TTransferResult result;
    long long endMs;
    std::uint64_t retransmissions;
    bool stored = false; // the whole content is in the file
};
void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

// Lock-step upload of 600 bytes, no options: 10 s per try, the dally 10 s.
const Bytes kUp = PatternBytes(600);
const Bytes kU1 = Block(kUp, 1), kU2 = Block(kUp, 2);

class LockStepWrite : public FlowEngine, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(LockStepWrite, SendsExactlyThisAtTheseTimes) {
    const UploadCase& c = GetParam();
    const FlowRun run = RunOnFakeLink(Upload({}), UploadClient(c.answers));
    EXPECT_EQ(TimelineOf(run), c.expected);
    EXPECT_EQ(run.outcome.Result, c.result);
    EXPECT_EQ(run.endMs, c.endMs);
    EXPECT_EQ(run.retransmissions, c.retransmissions);
    if (c.stored) {
        EXPECT_EQ(Uploaded(), kUp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockStepWrite,
    ::testing::Values(
        // Complete at the last ACK; the dally then waits 10 s for repeats.
        UploadCase{"in_step",
                   {{0, {{10, kU1}}}, {1, {{10, kU2}}}},
                   {{0, AckPacket(0)}, {10, AckPacket(1)}, {20, AckPacket(2)}},
                   TTransferResult::Complete,
                   10020,
                   0,
                   true},
        // The last ACK was lost: the repeated last block gets it again, and the dally
        // keeps its end.
        UploadCase{"dally_answers_repeat",
                   {{0, {{10, kU1}}}, {1, {{10, kU2}}}, {2, {{500, kU2}}}},
                   {{0, AckPacket(0)}, {10, AckPacket(1)}, {20, AckPacket(2)}, {520, AckPacket(2)}},
                   TTransferResult::Complete,
                   10020,
                   0,
                   true},
        // A repeat of the block already written fails the try: the ACK goes again at
        // once; the data is written once.
        UploadCase{"repeated_block",
                   {{0, {{10, kU1}}}, {1, {{10, kU1}}}, {2, {{10, kU2}}}},
                   {{0, AckPacket(0)}, {10, AckPacket(1)}, {20, AckPacket(1)}, {30, AckPacket(2)}},
                   TTransferResult::Complete,
                   10030,
                   1,
                   true},
        // Silence: three tries of 10.1 s each.
        UploadCase{"silent_client",
                   {},
                   {{0, AckPacket(0)}, {10100, AckPacket(0)}, {20200, AckPacket(0)}},
                   TTransferResult::TimedOut,
                   30300,
                   2}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlowEngine, LockStepWriteErrorEightToATsizeOAckIsASizeProbe) {
    TransferSetup setup;
    setup.AnswerTsize = true;
    setup.AskedTsize = 600;
    const FlowRun run =
        RunOnFakeLink(Upload(setup), UploadClient({{0, {{10, ErrorPacket(8, "size only")}}}}));
    EXPECT_EQ(TimelineOf(run), (Timeline{{0, OAckPacket({{"tsize", "600"}})}}));
    EXPECT_EQ(run.outcome.Result, TTransferResult::SizeProbe);
    EXPECT_EQ(run.endMs, 10);
}

// Windowed upload of 2,148 bytes (four full blocks and a short one), window 4, a
// 2 s time-out asked (2.1 s per try).
const Bytes kWin = PatternBytes(2148);
Bytes W(std::size_t n) {
    return Block(kWin, n);
}
const Bytes kWinOAck = OAckPacket({{"timeout", "2"}, {"windowsize", "4"}});

class WindowWrite : public FlowEngine, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(WindowWrite, SendsExactlyThisAtTheseTimes) {
    const UploadCase& c = GetParam();
    TransferSetup setup;
    setup.Timeout = 2;
    setup.WindowSize = 4;
    setup.WindowSizeMax = 8;
    const FlowRun run = RunOnFakeLink(Upload(setup), UploadClient(c.answers));
    EXPECT_EQ(TimelineOf(run), c.expected);
    EXPECT_EQ(run.outcome.Result, c.result);
    EXPECT_EQ(run.endMs, c.endMs);
    EXPECT_EQ(run.retransmissions, c.retransmissions);
    if (c.stored) {
        EXPECT_EQ(Uploaded(), kWin);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowWrite,
    ::testing::Values(
        // One ACK per window and one for the last block; the dally lasts 2.1 s.
        UploadCase{"in_order",
                   {{0, {{10, W(1)}, {11, W(2)}, {12, W(3)}, {13, W(4)}}}, {1, {{10, W(5)}}}},
                   {{0, kWinOAck}, {13, AckPacket(4)}, {23, AckPacket(5)}},
                   TTransferResult::Complete,
                   2123,
                   0,
                   true},
        // The rest of the window was lost: the client, quiet for 250 ms, is answered.
        UploadCase{"quiet_client_answered_after_250ms",
                   {{0, {{10, W(1)}, {11, W(2)}, {12, W(3)}}}, {1, {{10, W(4)}, {11, W(5)}}}},
                   {{0, kWinOAck}, {262, AckPacket(3)}, {273, AckPacket(5)}},
                   TTransferResult::Complete,
                   2373,
                   0,
                   true},
        // Nothing after the OACK: it goes again at 250 ms and then each second until
        // the time-out, which counts the tries.
        UploadCase{
            "oack_repeated",
            {},
            {{0, kWinOAck}, {250, kWinOAck}, {1250, kWinOAck}, {2100, kWinOAck}, {4200, kWinOAck}},
            TTransferResult::TimedOut,
            6300,
            2},
        // Block 2 lost: the gap is answered once with ACK 1; the client goes on from 2.
        UploadCase{"gap",
                   {{0, {{10, W(1)}, {11, W(3)}, {12, W(4)}}},
                    {1, {{10, W(2)}, {11, W(3)}, {12, W(4)}, {13, W(5)}}}},
                   {{0, kWinOAck}, {11, AckPacket(1)}, {24, AckPacket(5)}},
                   TTransferResult::Complete,
                   2124,
                   0,
                   true},
        // Block 2 ahead of block 1: the gap gets ACK 0 and block 2 is dropped; block
        // 1 is taken, block 3 is a gap again (ACK 1), from which the client goes on.
        UploadCase{"reordered",
                   {{0, {{10, W(2)}, {11, W(1)}, {12, W(3)}, {13, W(4)}}},
                    {2, {{10, W(2)}, {11, W(3)}, {12, W(4)}, {13, W(5)}}}},
                   {{0, kWinOAck}, {10, AckPacket(0)}, {12, AckPacket(1)}, {25, AckPacket(5)}},
                   TTransferResult::Complete,
                   2125,
                   0,
                   true},
        // The window's ACK was lost: its first repeated block gets it again, the other
        // repeats are passed over.
        UploadCase{"window_repeated",
                   {{0, {{10, W(1)}, {11, W(2)}, {12, W(3)}, {13, W(4)}}},
                    {1, {{1000, W(1)}, {1001, W(2)}, {1002, W(3)}, {1003, W(4)}}},
                    {2, {{10, W(5)}}}},
                   {{0, kWinOAck}, {13, AckPacket(4)}, {1013, AckPacket(4)}, {1023, AckPacket(5)}},
                   TTransferResult::Complete,
                   3123,
                   0,
                   true},
        // The last ACK was lost: the dally answers the repeat and keeps its end.
        UploadCase{"dally_answers_repeat",
                   {{0, {{10, W(1)}, {11, W(2)}, {12, W(3)}, {13, W(4)}}},
                    {1, {{10, W(5)}}},
                    {2, {{100, W(5)}}}},
                   {{0, kWinOAck}, {13, AckPacket(4)}, {23, AckPacket(5)}, {123, AckPacket(5)}},
                   TTransferResult::Complete,
                   2123,
                   0,
                   true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace velto::test

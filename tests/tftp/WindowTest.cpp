// RFC 7440 windows at the wire: the option's reading and grant, then transfers with a
// window against a client on 127.0.0.1 that plays each loss, repeat and reordering.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "TransferHarness.h"
#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"

namespace velto::test {
namespace {

constexpr int kBlock = 512;

// The DATA packet of block number n (from 1) of content at blockSize.
Bytes Block(const Bytes& content, std::size_t n, std::size_t blockSize = kBlock) {
    const std::size_t offset = std::min(content.size(), (n - 1) * blockSize);
    const std::size_t size = std::min(blockSize, content.size() - offset);
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
    return DataPacket(static_cast<std::uint16_t>(n),
                      Bytes(first, first + static_cast<std::ptrdiff_t>(size)));
}

// Expects blocks first..last (numbers from 1), in order, with no ACK sent between.
void ExpectBlocks(UdpPeer& client, std::uint16_t port, const Bytes& content, std::size_t first,
                  std::size_t last) {
    for (std::size_t n = first; n <= last; ++n)
        ASSERT_EQ(NextFrom(client, port), Block(content, n)) << "block " << n;
}

// ---- the option -------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::vector<std::string> fields;
    std::int32_t expected;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowSizeValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WindowSizeValue, IsReadAsPlainDecimalOnly) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(ReadWindowSize(c.fields), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowSizeValue,
    ::testing::Values(ReadCase{"absent", {"f", "octet", "blksize", "1024"}, -1},
                      ReadCase{"no_value", {"f", "octet", "windowsize"}, -1},
                      ReadCase{"eight", {"f", "octet", "windowsize", "8"}, 8},
                      ReadCase{"any_case", {"f", "octet", "WindowSize", "16"}, 16},
                      ReadCase{"largest", {"f", "octet", "windowsize", "65535"}, 65535},
                      ReadCase{"too_large", {"f", "octet", "windowsize", "65536"}, 65536},
                      ReadCase{"zero", {"f", "octet", "windowsize", "0"}, 0},
                      ReadCase{"negative", {"f", "octet", "windowsize", "-1"}, 0},
                      ReadCase{"letters", {"f", "octet", "windowsize", "abc"}, 0},
                      ReadCase{"trailing", {"f", "octet", "windowsize", "8x"}, 0},
                      ReadCase{"blank", {"f", "octet", "windowsize", " 8"}, 0},
                      ReadCase{"hex", {"f", "octet", "windowsize", "0x10"}, 0},
                      ReadCase{"six_digits", {"f", "octet", "windowsize", "000008"}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(WindowSizeValue, OutsideOneTo65535IsBad) {
    for (const std::int32_t v : {0, 65536, -5})
        EXPECT_TRUE(BadWindowSize(v)) << v;
    for (const std::int32_t v : {-1, 1, 64, 65535})
        EXPECT_FALSE(BadWindowSize(v)) << v;
}

TEST(WindowSizeValue, ParseRequestKeepsItBesideTheOtherOptions) {
    const Bytes request = Request(1, "f.bin", "octet", {{"blksize", "1468"}, {"windowsize", "12"}});
    TTftpRequest parsed;
    ASSERT_TRUE(ParseRequest(request.data(), request.size(), parsed));
    EXPECT_EQ(parsed.BlockSize, 1468);
    EXPECT_EQ(parsed.WindowSize, 12);
    const Bytes plain = Request(1, "f.bin");
    ASSERT_TRUE(ParseRequest(plain.data(), plain.size(), parsed));
    EXPECT_EQ(parsed.WindowSize, -1);
}

struct GrantCase {
    std::int32_t asked, max, blockSize, granted;
};

TEST(WindowGrant, IsTheLeastOfAskedLargestAndByteCap) {
    const GrantCase cases[] = {
        {-1, 64, 512, 0},        // not asked
        {8, 0, 512, 0},          // not granted by this server
        {8, 64, 512, 8},         // as asked
        {100, 64, 512, 64},      // capped by the largest window
        {1, 64, 512, 1},         // lock-step, acknowledged
        {65535, 65535, 512, 69}, // byte cap: 106496 / (512 + 1024)
        {64, 65535, 1468, 42},   // 106496 / 2492
        {16, 65535, 8192, 11},   // 106496 / 9216; the default buffer holds 12 such
        {16, 65535, 65464, 1},   // a window of one: the buffer holds only 3
        {65535, 65535, 8, 103},  // 106496 / 1032
    };
    for (const GrantCase& c : cases)
        EXPECT_EQ(GrantWindowSize(c.asked, c.max, c.blockSize), c.granted)
            << c.asked << " asked, " << c.max << " largest, blksize " << c.blockSize;
}

// ---- downloads ---------------------------------------------------------------------

struct OAckCase {
    const char* name;
    std::int32_t blockSize, timeout, windowSize, windowSizeMax;
    std::optional<Bytes> oack;
};
void PrintTo(const OAckCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowNegotiation : public ::testing::TestWithParam<OAckCase> {};

TEST_P(WindowNegotiation, OAckCarriesTheGrantedWindowLast) {
    const OAckCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(700);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin",
                              .BlockSize = c.blockSize,
                              .Timeout = c.timeout,
                              .WindowSize = c.windowSize,
                              .WindowSizeMax = c.windowSizeMax},
                             Loopback(client.Port()));
    if (c.oack) {
        EXPECT_EQ(NextFrom(client, transfer.Port()), *c.oack);
        client.SendTo(transfer.Port(), AckPacket(0));
    }
    const int blockSize = c.blockSize == -1 ? kBlock : c.blockSize;
    EXPECT_EQ(Download(client, transfer.Port(), blockSize), content);
    EXPECT_TRUE(transfer.WaitDone(2s));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowNegotiation,
    ::testing::Values(
        // Not granted: exactly the packets of a server without the option.
        OAckCase{"off_window_only", -1, -1, 8, 0, std::nullopt},
        OAckCase{"off_with_blksize", 600, -1, 8, 0, OAckPacket({{"blksize", "600"}})},
        OAckCase{"window_only", -1, -1, 1, 64, OAckPacket({{"windowsize", "1"}})},
        OAckCase{"capped_by_largest", -1, -1, 1, 1, OAckPacket({{"windowsize", "1"}})},
        OAckCase{"after_the_others", 600, 3, 1, 8,
                 OAckPacket({{"timeout", "3"}, {"blksize", "600"}, {"windowsize", "1"}})}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(WindowedRead, SendsWholeWindowsAndEndsOnTheLastAck) {
    TempDir dir;
    const Bytes content = PatternBytes(10 * kBlock + 100); // blocks 1..11, 11 short
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .WindowSize = 4, .WindowSizeMax = 64},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"windowsize", "4"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    ExpectBlocks(client, transfer.Port(), content, 1, 4);
    EXPECT_TRUE(Silent(client, 100ms)) << "more than a window before its ACK";
    client.SendTo(transfer.Port(), AckPacket(4));
    ExpectBlocks(client, transfer.Port(), content, 5, 8);
    client.SendTo(transfer.Port(), AckPacket(8));
    ExpectBlocks(client, transfer.Port(), content, 9, 11);
    EXPECT_FALSE(transfer.Completed());
    client.SendTo(transfer.Port(), AckPacket(11));
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(transfer.Completed());
    EXPECT_TRUE(Silent(client, 100ms));
}

TEST(WindowedRead, FileOfWholeBlocksEndsWithAnEmptyBlock) {
    TempDir dir;
    const Bytes content = PatternBytes(4 * kBlock);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .WindowSize = 4, .WindowSizeMax = 4},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"windowsize", "4"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    ExpectBlocks(client, transfer.Port(), content, 1, 4);
    client.SendTo(transfer.Port(), AckPacket(4));
    EXPECT_EQ(NextFrom(client, transfer.Port()), DataPacket(5, {}));
    client.SendTo(transfer.Port(), AckPacket(5));
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(transfer.Completed());
}

TEST(WindowedRead, AckOfAnEarlierBlockResumesAfterIt) {
    TempDir dir;
    const Bytes content = PatternBytes(20 * kBlock);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer(
        {.FileName = dir / "f.bin", .Timeout = 5, .WindowSize = 4, .WindowSizeMax = 64},
        Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              OAckPacket({{"timeout", "5"}, {"windowsize", "4"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    ExpectBlocks(client, transfer.Port(), content, 1, 4);
    // Block 3 was lost: the client acknowledges 2, the last it has in order.
    client.SendTo(transfer.Port(), AckPacket(2));
    ExpectBlocks(client, transfer.Port(), content, 3, 6);
    client.SendTo(transfer.Port(), AckPacket(6));
    ExpectBlocks(client, transfer.Port(), content, 7, 10);
}

TEST(WindowedRead, LostAckSendsTheWindowAgainAfterTheTimeout) {
    TempDir dir;
    const Bytes content = PatternBytes(6 * kBlock + 1);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer(
        {.FileName = dir / "f.bin", .Timeout = 1, .WindowSize = 4, .WindowSizeMax = 64},
        Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              OAckPacket({{"timeout", "1"}, {"windowsize", "4"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    ExpectBlocks(client, transfer.Port(), content, 1, 4);
    // The ACK of 4 is lost: after its time-out the whole window comes again.
    EXPECT_TRUE(Silent(client, 500ms));
    ExpectBlocks(client, transfer.Port(), content, 1, 4);
    client.SendTo(transfer.Port(), AckPacket(4));
    ExpectBlocks(client, transfer.Port(), content, 5, 7);
    client.SendTo(transfer.Port(), AckPacket(7));
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(transfer.Completed());
}

TEST(WindowedRead, RepeatedAckSendsTheWindowOnceMoreAtMost) {
    TempDir dir;
    const Bytes content = PatternBytes(40 * kBlock);
    WriteFile(dir / "f.bin", content);
    UdpPeer client;
    RunningTransfer transfer(
        {.FileName = dir / "f.bin", .Timeout = 3, .WindowSize = 4, .WindowSizeMax = 64},
        Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              OAckPacket({{"timeout", "3"}, {"windowsize", "4"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    ExpectBlocks(client, transfer.Port(), content, 1, 4);
    // The network repeats the ACK of 4 three times: block 5's loss looks the same,
    // so the window may go once more, but the repeats must not multiply it.
    for (int i = 0; i < 4; ++i)
        client.SendTo(transfer.Port(), AckPacket(4));
    int packets = 0;
    while (client.Receive(300ms))
        ++packets;
    EXPECT_GE(packets, 4);
    EXPECT_LE(packets, 8);
}

TEST(WindowedRead, ErrorFromTheClientEndsItUnanswered) {
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(20 * kBlock));
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "f.bin", .WindowSize = 8, .WindowSizeMax = 64},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), OAckPacket({{"windowsize", "8"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(NextFrom(client, transfer.Port()));
    client.SendTo(transfer.Port(), ErrorPacket(0, "stop"));
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_FALSE(transfer.Completed());
    EXPECT_TRUE(Silent(client, 100ms));
}

// ---- uploads -----------------------------------------------------------------------

class WindowedUpload {
public:
    WindowedUpload(const TempDir& dir, const Bytes& content, std::int32_t window,
                   std::int32_t timeout = 3)
        : content_(content), transfer_({.IsRead = false,
                                        .FileName = dir / "up.bin",
                                        .Timeout = timeout,
                                        .WindowSize = window,
                                        .WindowSizeMax = 64},
                                       Loopback(client_.Port())) {
        EXPECT_EQ(NextFrom(client_, transfer_.Port()),
                  OAckPacket({{"timeout", std::to_string(timeout)},
                              {"windowsize", std::to_string(window)}}));
    }
    void Send(const std::vector<std::size_t>& blocks) {
        for (const std::size_t n : blocks)
            client_.SendTo(transfer_.Port(), Block(content_, n));
    }
    std::optional<Bytes> Answer(std::chrono::milliseconds limit = 3s) {
        return NextFrom(client_, transfer_.Port(), limit);
    }
    bool Silent(std::chrono::milliseconds time) { return test::Silent(client_, time); }
    RunningTransfer& Transfer() { return transfer_; }

private:
    Bytes content_;
    UdpPeer client_;
    RunningTransfer transfer_;
};

TEST(WindowedWrite, AcksEveryWindowAndTheLastBlock) {
    TempDir dir;
    const Bytes content = PatternBytes(9 * kBlock + 7); // blocks 1..10, 10 short
    WindowedUpload up(dir, content, 4);
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4)) << "an ACK within the window";
    up.Send({5, 6, 7, 8});
    EXPECT_EQ(up.Answer(), AckPacket(8));
    up.Send({9, 10});
    EXPECT_EQ(up.Answer(), AckPacket(10));
    ASSERT_TRUE(WaitFor([&] { return up.Transfer().Completed(); }, 2s));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

TEST(WindowedWrite, GapGetsTheLastInOrderAckOnceAndTheWindowCountsFromThere) {
    TempDir dir;
    const Bytes content = PatternBytes(6 * kBlock + 3); // blocks 1..7
    WindowedUpload up(dir, content, 4);
    up.Send({1, 2, 4, 5}); // 3 lost
    EXPECT_EQ(up.Answer(), AckPacket(2));
    EXPECT_TRUE(up.Silent(100ms)) << "one answer per gap";
    // Block 5 is still unanswered: once the client is quiet, the ACK goes again.
    EXPECT_EQ(up.Answer(), AckPacket(2));
    up.Send({3, 4, 5, 6});
    EXPECT_EQ(up.Answer(), AckPacket(6));
    up.Send({7});
    EXPECT_EQ(up.Answer(), AckPacket(7));
    ASSERT_TRUE(WaitFor([&] { return up.Transfer().Completed(); }, 2s));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

TEST(WindowedWrite, ReorderedBlockIsAnsweredLikeAGap) {
    TempDir dir;
    const Bytes content = PatternBytes(5 * kBlock + 3); // blocks 1..6
    WindowedUpload up(dir, content, 4);
    up.Send({1, 3});
    EXPECT_EQ(up.Answer(), AckPacket(1));
    up.Send({2, 3, 4, 5});
    EXPECT_EQ(up.Answer(), AckPacket(5));
    up.Send({6});
    EXPECT_EQ(up.Answer(), AckPacket(6));
    ASSERT_TRUE(WaitFor([&] { return up.Transfer().Completed(); }, 2s));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

TEST(WindowedWrite, DuplicateWithinAWindowIsPassedOverAndWrittenOnce) {
    TempDir dir;
    const Bytes content = PatternBytes(4 * kBlock + 9); // blocks 1..5
    WindowedUpload up(dir, content, 4);
    up.Send({1, 2, 2, 3, 1, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    EXPECT_TRUE(up.Silent(150ms));
    up.Send({5});
    EXPECT_EQ(up.Answer(), AckPacket(5));
    ASSERT_TRUE(WaitFor([&] { return up.Transfer().Completed(); }, 2s));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

TEST(WindowedWrite, LostAckIsSentAgainWhenTheWindowComesAgain) {
    TempDir dir;
    const Bytes content = PatternBytes(4 * kBlock + 9); // blocks 1..5
    WindowedUpload up(dir, content, 4);
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    // The client did not get it and sends the window again, then goes on: one ACK
    // answers the repeats.
    up.Send({1, 2, 3, 4, 5});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    EXPECT_EQ(up.Answer(), AckPacket(5));
    // The last ACK lost too: the dally answers the last window's repeats.
    up.Send({3});
    EXPECT_EQ(up.Answer(), AckPacket(5));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

TEST(WindowedWrite, GapAnswerLostGetsItAgainAfterAWindowOfBlocksAhead) {
    // The atftp client through a lossy link: blocks 6 and 8 lost, then the ACK that answered
    // the gap lost as well; at its own time-out (1 s, ours is 10) the client sends its
    // next window instead of the one it lost, and gives up after a few of those.
    TempDir dir;
    const Bytes content = PatternBytes(12 * kBlock + 5); // blocks 1..13, 13 short
    WindowedUpload up(dir, content, 4, 10);
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    up.Send({5, 7});                      // 6 and 8 lost
    EXPECT_EQ(up.Answer(), AckPacket(5)); // lost on its way back
    up.Send({9, 10, 11, 12});
    EXPECT_EQ(up.Answer(2s), AckPacket(5)) << "the gap is answered again, not after 10 s";
    EXPECT_TRUE(up.Silent(150ms)) << "once per window of blocks ahead";
    up.Send({6, 7, 8, 9});
    EXPECT_EQ(up.Answer(), AckPacket(9));
    up.Send({10, 11, 12, 13});
    EXPECT_EQ(up.Answer(), AckPacket(13));
    ASSERT_TRUE(WaitFor([&] { return up.Transfer().Completed(); }, 2s));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

TEST(WindowedWrite, SilenceAfterTheWindowsAckGetsItAgainAfterTheTimeout) {
    TempDir dir;
    const Bytes content = PatternBytes(6 * kBlock);
    WindowedUpload up(dir, content, 2, 1);
    up.Send({1, 2});
    EXPECT_EQ(up.Answer(), AckPacket(2));
    // Nothing is owed: the client has its ACK, unless it was lost.
    EXPECT_TRUE(up.Silent(700ms));
    EXPECT_EQ(up.Answer(2s), AckPacket(2));
    up.Send({3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
}

// The client goes quiet while this side owes it an answer: it waits for an ACK that
// was lost, or that never went because the window's last blocks were lost. The ACK of
// the last block in order goes at once, long before the transfer's time-out (10 s
// here) and the client's own (1 s with atftp, which gives up after six in a row).
struct QuietCase {
    const char* name;
    std::vector<std::vector<std::size_t>> before; // bursts, each answered at once
    std::vector<std::uint16_t> answers;           // the ACK answering each burst
    std::vector<std::size_t> quiet;               // the burst after which the client waits
    std::uint16_t expected;                       // the ACK owed to it
};
void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowedWriteQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(WindowedWriteQuiet, ClientWaitingGetsTheLastInOrderAckAtOnce) {
    const QuietCase& c = GetParam();
    TempDir dir;
    const Bytes content = PatternBytes(12 * kBlock + 5); // blocks 1..13, 13 short
    WindowedUpload up(dir, content, 4, 10);
    for (std::size_t i = 0; i < c.before.size(); ++i) {
        up.Send(c.before[i]);
        ASSERT_EQ(up.Answer(), AckPacket(c.answers[i])) << "burst " << i;
    }
    up.Send(c.quiet);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(up.Answer(2s), AckPacket(c.expected)) << "owed, not left to the 10 s time-out";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms) << "not while blocks may follow";
    EXPECT_TRUE(up.Silent(400ms)) << "once per quiet spell";
    // The client goes on from the block after it, and the file arrives whole.
    for (std::size_t first = c.expected + 1; first <= 13; first += 4) {
        const std::size_t last = std::min<std::size_t>(first + 3, 13);
        for (std::size_t n = first; n <= last; ++n)
            up.Send({n});
        ASSERT_EQ(up.Answer(), AckPacket(static_cast<std::uint16_t>(last)));
    }
    ASSERT_TRUE(WaitFor([&] { return up.Transfer().Completed(); }, 2s));
    up.Transfer().Stop();
    EXPECT_EQ(ReadFile(dir / "up.bin"), content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowedWriteQuiet,
    ::testing::Values(
        // The window's last block lost: nothing shows the gap.
        QuietCase{"window_tail_lost", {{1, 2, 3, 4}}, {4}, {5, 6, 7}, 7},
        // Only its first blocks came: the rest lost.
        QuietCase{"most_of_window_lost", {}, {}, {1}, 1},
        // The gap's answer lost, the client's window ends short of a whole window ahead.
        QuietCase{"gap_answer_lost", {{1, 2, 3, 4}, {5, 7}}, {4, 5}, {8}, 5},
        // A late repeat of an old ACK sent the client back inside the next window: the
        // blocks it sends again are repeats this side passes over.
        QuietCase{"client_sent_back", {{1, 2, 3, 4}}, {4}, {5, 6, 1, 2, 3, 4}, 6}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- wrap past block 65535 -----------------------------------------------------------

constexpr int kTinyBlock = 8;
constexpr std::size_t kWrapSize = 65536 * kTinyBlock + 20; // 65538 full blocks and 4 bytes
constexpr std::size_t kWrapBlocks = 65539;
constexpr int kWrapWindow = 16;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

int ReceiveRaw(int fd, std::uint8_t* buffer, std::size_t size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
        return -1;
    return static_cast<int>(recv(fd, buffer, size, 0));
}

void SendRaw(int fd, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    const sockaddr_in to = Loopback(port);
    ASSERT_EQ(sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(size));
}

TEST(WindowedWrap, ReadWrapsFrom65535To0WithinWindows) {
    TempDir dir;
    const Bytes content = PatternBytes(kWrapSize);
    WriteFile(dir / "big.bin", content);
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / "big.bin",
                              .BlockSize = kTinyBlock,
                              .Timeout = 2,
                              .WindowSize = kWrapWindow,
                              .WindowSizeMax = 64},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              OAckPacket({{"timeout", "2"}, {"blksize", "8"}, {"windowsize", "16"}}));
    client.SendTo(transfer.Port(), AckPacket(0));
    Bytes received;
    received.reserve(kWrapSize);
    std::array<std::uint8_t, 64> packet{};
    std::uint16_t expected = 1;
    std::size_t count = 0;
    for (;;) {
        const int n = ReceiveRaw(client.Fd(), packet.data(), packet.size());
        ASSERT_GE(n, 4) << "no DATA after " << count << " blocks";
        ASSERT_EQ(U16(packet.data()), 3);
        ASSERT_EQ(U16(packet.data() + 2), expected) << "after " << count << " blocks";
        received.insert(received.end(), packet.begin() + 4, packet.begin() + n);
        ++count;
        const bool last = n - 4 < kTinyBlock;
        if (count % kWrapWindow == 0 || last) {
            const std::array<std::uint8_t, 4> ack{0, 4, packet[2], packet[3]};
            SendRaw(client.Fd(), transfer.Port(), ack.data(), ack.size());
        }
        if (last)
            break;
        ++expected;
    }
    EXPECT_EQ(count, kWrapBlocks);
    EXPECT_EQ(expected, 3); // ..., 65535, 0, 1, 2, 3
    EXPECT_EQ(received, content);
    ASSERT_TRUE(transfer.WaitDone(2s));
    EXPECT_TRUE(transfer.Completed());
}

TEST(WindowedWrap, WriteAcksWindowsAcross65535) {
    TempDir dir;
    const Bytes content = PatternBytes(kWrapSize);
    UdpPeer client;
    RunningTransfer transfer({.IsRead = false,
                              .FileName = dir / "big.bin",
                              .BlockSize = kTinyBlock,
                              .Timeout = 2,
                              .WindowSize = kWrapWindow,
                              .WindowSizeMax = 64},
                             Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()),
              OAckPacket({{"timeout", "2"}, {"blksize", "8"}, {"windowsize", "16"}}));
    std::array<std::uint8_t, 4 + kTinyBlock> packet{0, 3};
    std::array<std::uint8_t, 64> answer{};
    std::uint16_t block = 1;
    std::size_t count = 0;
    for (std::size_t offset = 0;; offset += kTinyBlock, ++block) {
        const std::size_t n = std::min<std::size_t>(kTinyBlock, kWrapSize - offset);
        packet[2] = static_cast<std::uint8_t>(block >> 8);
        packet[3] = static_cast<std::uint8_t>(block & 0xFF);
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), n, packet.begin() + 4);
        SendRaw(client.Fd(), transfer.Port(), packet.data(), 4 + n);
        ++count;
        if (count % kWrapWindow == 0 || n < kTinyBlock) {
            const int got = ReceiveRaw(client.Fd(), answer.data(), answer.size());
            ASSERT_EQ(got, 4) << "no ACK after " << count << " blocks";
            ASSERT_EQ(U16(answer.data()), 4);
            ASSERT_EQ(U16(answer.data() + 2), block) << "after " << count << " blocks";
        }
        if (n < kTinyBlock)
            break;
    }
    EXPECT_EQ(count, kWrapBlocks);
    EXPECT_EQ(block, 3);
    ASSERT_TRUE(WaitFor([&] { return transfer.Completed(); }, 2s));
    transfer.Stop();
    EXPECT_EQ(ReadFile(dir / "big.bin"), content);
}

} // namespace
} // namespace velto::test

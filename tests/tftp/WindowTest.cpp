// RFC 7440 windows at the wire: the option's reading and grant, then transfers with a
// window against a client on 127.0.0.1 that plays each loss, repeat and reordering.
// The OACK's window is a row of ReadNegotiation (ReadFlowTest), the wrap past block
// 65535 within windows a row of WrapAround (WrapAroundTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A download of content with a window: the OACK checked and acknowledged.
class WindowedDownload {
public:
    // timeout -1: not asked.
    WindowedDownload(const Bytes& content, std::int32_t window, std::int32_t timeout = -1,
                     std::int32_t windowMax = 64)
        : content_(content),
          transfer_(Prepare(window, timeout, windowMax), Loopback(client_.Port())) {
        std::vector<std::pair<std::string, std::string>> granted;
        if (timeout != -1)
            granted.push_back({"timeout", std::to_string(timeout)});
        granted.push_back({"windowsize", std::to_string(std::min(window, windowMax))});
        EXPECT_EQ(NextFrom(client_, transfer_.Port()), OAckPacket(granted));
        client_.SendTo(transfer_.Port(), AckPacket(0));
    }
    // Expects blocks first..last (numbers from 1), in order, with no ACK sent between.
    void Expect(std::size_t first, std::size_t last) {
        ExpectBlocks(client_, transfer_.Port(), content_, first, last);
    }
    void Ack(std::uint16_t block) { client_.SendTo(transfer_.Port(), AckPacket(block)); }
    void Send(const Bytes& packet) { client_.SendTo(transfer_.Port(), packet); }
    std::optional<Bytes> Next() { return NextFrom(client_, transfer_.Port()); }
    bool Silent(std::chrono::milliseconds time) { return test::Silent(client_, time); }
    UdpPeer& Client() { return client_; }
    RunningTransfer& Transfer() { return transfer_; }

private:
    TransferSetup Prepare(std::int32_t window, std::int32_t timeout, std::int32_t windowMax) {
        WriteFile(dir_ / "f.bin", content_);
        return {.FileName = dir_ / "f.bin",
                .Timeout = timeout,
                .WindowSize = window,
                .WindowSizeMax = windowMax};
    }

    TempDir dir_;
    Bytes content_;
    UdpPeer client_;
    RunningTransfer transfer_;
};

TEST(WindowedRead, SendsWholeWindowsAndEndsOnTheLastAck) {
    WindowedDownload down(PatternBytes(10 * kBlock + 100), 4); // blocks 1..11, 11 short
    down.Expect(1, 4);
    EXPECT_TRUE(down.Silent(100ms)) << "more than a window before its ACK";
    down.Ack(4);
    down.Expect(5, 8);
    down.Ack(8);
    down.Expect(9, 11);
    EXPECT_FALSE(down.Transfer().Completed());
    down.Ack(11);
    ASSERT_TRUE(down.Transfer().WaitDone(2s));
    EXPECT_TRUE(down.Transfer().Completed());
    EXPECT_TRUE(down.Silent(100ms));
}

TEST(WindowedRead, FileOfWholeBlocksEndsWithAnEmptyBlock) {
    WindowedDownload down(PatternBytes(4 * kBlock), 4, -1, 4);
    down.Expect(1, 4);
    down.Ack(4);
    EXPECT_EQ(down.Next(), DataPacket(5, {}));
    down.Ack(5);
    ASSERT_TRUE(down.Transfer().WaitDone(2s));
    EXPECT_TRUE(down.Transfer().Completed());
}

TEST(WindowedRead, AckOfAnEarlierBlockResumesAfterIt) {
    WindowedDownload down(PatternBytes(20 * kBlock), 4, 5);
    down.Expect(1, 4);
    // Block 3 was lost: the client acknowledges 2, the last it has in order.
    down.Ack(2);
    down.Expect(3, 6);
    down.Ack(6);
    down.Expect(7, 10);
}

TEST(WindowedRead, LostAckSendsTheWindowAgainAfterTheTimeout) {
    WindowedDownload down(PatternBytes(6 * kBlock + 1), 4, 1);
    down.Expect(1, 4);
    // The ACK of 4 is lost: after its time-out the whole window comes again.
    EXPECT_TRUE(down.Silent(500ms));
    down.Expect(1, 4);
    down.Ack(4);
    down.Expect(5, 7);
    down.Ack(7);
    ASSERT_TRUE(down.Transfer().WaitDone(2s));
    EXPECT_TRUE(down.Transfer().Completed());
}

TEST(WindowedRead, RepeatedAckSendsTheWindowOnceMoreAtMost) {
    WindowedDownload down(PatternBytes(40 * kBlock), 4, 3);
    down.Expect(1, 4);
    // The network repeats the ACK of 4 three times: block 5's loss looks the same,
    // so the window may go once more, but the repeats must not multiply it.
    for (int i = 0; i < 4; ++i)
        down.Ack(4);
    int packets = 0;
    while (down.Client().Receive(300ms))
        ++packets;
    EXPECT_GE(packets, 4);
    EXPECT_LE(packets, 8);
}

TEST(WindowedRead, ErrorFromTheClientEndsItUnanswered) {
    WindowedDownload down(PatternBytes(20 * kBlock), 8);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(down.Next());
    down.Send(ErrorPacket(0, "stop"));
    ASSERT_TRUE(down.Transfer().WaitDone(2s));
    EXPECT_FALSE(down.Transfer().Completed());
    EXPECT_TRUE(down.Silent(100ms));
}

// ---- uploads -----------------------------------------------------------------------

// An upload of content with a window into a folder of its own: the OACK checked.
class WindowedUpload {
public:
    WindowedUpload(const Bytes& content, std::int32_t window, std::int32_t timeout = 3)
        : content_(content), transfer_({.IsRead = false,
                                        .FileName = dir_ / "up.bin",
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
    void SendPacket(const Bytes& packet) { client_.SendTo(transfer_.Port(), packet); }
    bool Silent(std::chrono::milliseconds time) { return test::Silent(client_, time); }
    RunningTransfer& Transfer() { return transfer_; }
    const Bytes& Content() const { return content_; }
    // What the file holds now.
    Bytes Stored() const { return ReadFile(dir_ / "up.bin"); }
    // The upload completes (bounded wait) and the file holds the whole content.
    void ExpectStoredWhole() {
        ASSERT_TRUE(WaitFor([&] { return transfer_.Completed(); }, 2s));
        transfer_.Stop();
        EXPECT_EQ(Stored(), content_);
    }

private:
    TempDir dir_;
    Bytes content_;
    UdpPeer client_;
    RunningTransfer transfer_;
};

TEST(WindowedWrite, AcksEveryWindowAndTheLastBlock) {
    WindowedUpload up(PatternBytes(9 * kBlock + 7), 4); // blocks 1..10, 10 short
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4)) << "an ACK within the window";
    up.Send({5, 6, 7, 8});
    EXPECT_EQ(up.Answer(), AckPacket(8));
    up.Send({9, 10});
    EXPECT_EQ(up.Answer(), AckPacket(10));
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, GapGetsTheLastInOrderAckOnceAndTheWindowCountsFromThere) {
    WindowedUpload up(PatternBytes(6 * kBlock + 3), 4); // blocks 1..7
    up.Send({1, 2, 4, 5});                              // 3 lost
    EXPECT_EQ(up.Answer(), AckPacket(2));
    EXPECT_TRUE(up.Silent(100ms)) << "one answer per gap";
    // Block 5 is still unanswered: once the client is quiet, the ACK goes again.
    EXPECT_EQ(up.Answer(), AckPacket(2));
    up.Send({3, 4, 5, 6});
    EXPECT_EQ(up.Answer(), AckPacket(6));
    up.Send({7});
    EXPECT_EQ(up.Answer(), AckPacket(7));
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, ReorderedBlockIsAnsweredLikeAGap) {
    WindowedUpload up(PatternBytes(5 * kBlock + 3), 4); // blocks 1..6
    up.Send({1, 3});
    EXPECT_EQ(up.Answer(), AckPacket(1));
    up.Send({2, 3, 4, 5});
    EXPECT_EQ(up.Answer(), AckPacket(5));
    up.Send({6});
    EXPECT_EQ(up.Answer(), AckPacket(6));
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, DuplicateWithinAWindowIsPassedOverAndWrittenOnce) {
    WindowedUpload up(PatternBytes(4 * kBlock + 9), 4); // blocks 1..5
    up.Send({1, 2, 2, 3, 1, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    EXPECT_TRUE(up.Silent(150ms));
    up.Send({5});
    EXPECT_EQ(up.Answer(), AckPacket(5));
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, LostAckIsSentAgainWhenTheWindowComesAgain) {
    WindowedUpload up(PatternBytes(4 * kBlock + 9), 4); // blocks 1..5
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
    EXPECT_EQ(up.Stored(), up.Content());
}

TEST(WindowedWrite, DallyAnswersARepeatFromAnyEarlierWindow) {
    // The last ACK lost, and a late copy of an old ACK sends the client (atftp obeys
    // any ACK) back several windows: its repeats still get the last ACK.
    WindowedUpload up(PatternBytes(8 * kBlock + 9), 4); // blocks 1..9, 9 short
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    up.Send({5, 6, 7, 8});
    EXPECT_EQ(up.Answer(), AckPacket(8));
    up.Send({9});
    EXPECT_EQ(up.Answer(), AckPacket(9));
    up.Send({2, 3, 4, 5});
    EXPECT_EQ(up.Answer(), AckPacket(9)) << "a repeat from before the last window";
    // Then atftp, told by that ACK that block 9 is done, sends an empty block 10.
    EXPECT_TRUE(WaitFor([&] { return !up.Answer(100ms); }, 2s));
    up.SendPacket(DataPacket(10, {}));
    EXPECT_EQ(up.Answer(), AckPacket(10)) << "an empty block past the end";
    up.Transfer().Stop();
    EXPECT_EQ(up.Stored(), up.Content());
}

TEST(WindowedWrite, GapAnswerLostGetsItAgainAfterAWindowOfBlocksAhead) {
    // The atftp client through a lossy link: blocks 6 and 8 lost, then the ACK that answered
    // the gap lost as well; at its own time-out (1 s, ours is 10) the client sends its
    // next window instead of the one it lost, and gives up after a few of those.
    WindowedUpload up(PatternBytes(12 * kBlock + 5), 4, 10); // blocks 1..13, 13 short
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
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, FirstBlockLostGetsAckZeroNotTheOAckAgain) {
    // The client has the OACK (it sends DATA): ACK 0 sends it back to block 1, where
    // a repeated OACK would pass with atftp for the ACK of the window it sent.
    WindowedUpload up(PatternBytes(5 * kBlock + 3), 4, 10); // blocks 1..6
    up.Send({2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(0));
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    up.Send({5, 6});
    EXPECT_EQ(up.Answer(), AckPacket(6));
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, OAckWithoutAnswerGoesAgainEachSecondNotAfterTheTimeout) {
    // The OACK was lost: the client repeats its request to the listening port, which
    // this transfer never hears, and gives up long before the upload's 10 s time-out.
    WindowedUpload up(PatternBytes(3 * kBlock + 3), 4, 10); // blocks 1..4
    const Bytes oack = OAckPacket({{"timeout", "10"}, {"windowsize", "4"}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(up.Answer(2s), oack) << "soon after a quarter of a second";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(up.Answer(2s), oack) << "then each second";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    up.Send({1, 2, 3, 4});
    EXPECT_EQ(up.Answer(), AckPacket(4));
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, WindowOfOneAnswersLikeAWindow) {
    // A client that asked for windows and got 1 (asked, or capped at a large block
    // size) may still send as a window sender: atftp sends the next block when its
    // time-out expires, never the one lost, and takes a repeated OACK for the ACK of
    // the block it sent. It is answered by the window rules: ACK 0 when block 1 is
    // lost, the last block in order on a gap.
    WindowedUpload up(PatternBytes(3 * kBlock + 3), 1, 10); // blocks 1..4
    up.Send({2});                                           // 1 lost
    EXPECT_EQ(up.Answer(), AckPacket(0));
    up.Send({1});
    EXPECT_EQ(up.Answer(), AckPacket(1));
    up.Send({3}); // 2 lost
    EXPECT_EQ(up.Answer(), AckPacket(1));
    for (const std::size_t n : {2, 3, 4}) {
        up.Send({n});
        EXPECT_EQ(up.Answer(), AckPacket(static_cast<std::uint16_t>(n)));
    }
    up.ExpectStoredWhole();
}

TEST(WindowedWrite, SilenceAfterTheWindowsAckGetsItAgainAfterTheTimeout) {
    WindowedUpload up(PatternBytes(6 * kBlock), 2, 1);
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
    WindowedUpload up(PatternBytes(12 * kBlock + 5), 4, 10); // blocks 1..13, 13 short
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
    up.ExpectStoredWhole();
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

} // namespace
} // namespace velto::test

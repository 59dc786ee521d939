/*
 * Turns a test's TransferSetup into a request, runs the transfer on a background thread and plays
 * the client's side of TFTP against it. RequestFor feeds the RunningTransfer constructor, which
 * waits until the socket-open callback has published a port; tests then pass that port to
 * NextFrom, Download or Upload. The two threads meet in atomics: the stop flag goes in, while the
 * port, completion and done flags come back. Protocol mismatches are recorded as test failures,
 * not thrown.
 */
#include "TransferHarness.h"

#include <algorithm>

#include "net/SocketHeaders.h"
#include <gtest/gtest.h>

namespace velto::test {

void PrintTo(const NegotiationCase& c, std::ostream* os) {
    *os << c.name;
}

TransferSetup NegotiationSetup(const NegotiationCase& c, bool isRead, const std::string& fileName) {
    return {.IsRead = isRead,
            .FileName = fileName,
            .BlockSize = c.blockSize,
            .Timeout = c.timeout,
            .RxWaitTimeSec = 7,
            .AnswerTsize = c.answerTsize,
            .AskedTsize = c.askedTsize,
            .WindowSize = c.windowSize,
            .WindowSizeMax = c.windowSizeMax};
}

TTransferRequest RequestFor(const TransferSetup& setup, const TEndpoint& peer) {
    TTransferRequest request;
    request.IsRead = setup.IsRead;
    request.FileName = setup.FileName;
    request.BlockSize = setup.BlockSize;
    request.Timeout = setup.Timeout;
    request.AskedTsize = setup.AskedTsize;
    request.WindowSize = setup.WindowSize;
    request.Peer = peer;
    request.RxWaitTimeSec = setup.RxWaitTimeSec;
    request.Settings.BlockRetries = setup.BlockRetries;
    request.Settings.AllowOverwrite = setup.AllowOverwrite;
    request.Settings.AllowCreate = setup.AllowCreate;
    request.Settings.SupportDirTxt = setup.SupportDirTxt;
    request.Settings.AnswerTsize = setup.AnswerTsize;
    request.Settings.WindowSizeMax = setup.WindowSizeMax;
    // Without a RootPath the root comes from the file name itself: /tmp/t/up.bin gives /, which
    // confines nothing.
    request.Settings.RootPath =
        setup.RootPath.empty() ? PathOf(setup.FileName).root_path().string() : setup.RootPath;
    return request;
}

RunningTransfer::RunningTransfer(const TransferSetup& setup, const sockaddr_in& peer)
    : object_(RequestFor(setup, peer)) {
    object_.StopRequest = stop_;
    object_.OnSocketOpen = [this](std::uint16_t port) {
        // The port is stored before the flag, so the constructor cannot see opened_ true and still
        // read a port of 0.
        openedPort_ = port;
        opened_ = true;
    };
    // The hook is copied into the lambda because setup may be a temporary that is gone before the
    // transfer completes. completed_ is set after it, so Completed() giving true means the hook
    // has returned.
    object_.OnComplete = [this, onComplete = setup.OnComplete] {
        if (onComplete)
            onComplete();
        completed_ = true;
    };
    thread_ = std::thread([this] {
        object_.Run();
        done_ = true;
    });
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!opened_ && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    // After a time-out port_ is normally still 0; that only records a failure, and the object is
    // built all the same.
    port_ = openedPort_;
    EXPECT_NE(port_, 0) << "the transfer's socket did not open";
}

RunningTransfer::~RunningTransfer() {
    Stop();
}

void RunningTransfer::Stop() {
    // The flag has to be set before the join, which would otherwise last until the transfer ended
    // by itself. The joinable check lets the destructor call Stop again after a test has.
    stop_->store(true);
    if (thread_.joinable())
        thread_.join();
}

bool RunningTransfer::WaitDone(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    return done_;
}

std::optional<Bytes> NextFrom(UdpPeer& client, std::uint16_t from,
                              std::chrono::milliseconds limit) {
    sockaddr_in sender{};
    std::optional<Bytes> got = client.Receive(limit, &sender);
    if (got) {
        EXPECT_EQ(ntohs(sender.sin_port), from) << "answer from a port other than the transfer's";
    }
    return got;
}

bool Silent(UdpPeer& client, std::chrono::milliseconds time) {
    return !client.Receive(time).has_value();
}

Bytes Download(UdpPeer& client, std::uint16_t port, int blockSize) {
    Bytes content;
    std::uint16_t block = 1;
    for (;;) {
        std::optional<Bytes> packet = NextFrom(client, port);
        if (!packet) {
            ADD_FAILURE() << "no DATA " << block;
            return content;
        }
        const Bytes header = DataPacket(block, {});
        if (packet->size() < 4 || !std::equal(header.begin(), header.end(), packet->begin())) {
            ADD_FAILURE() << "expected DATA " << block;
            return content;
        }
        const std::size_t dataSize = packet->size() - 4;
        if (dataSize > static_cast<std::size_t>(blockSize)) {
            ADD_FAILURE() << "DATA " << block << " longer than the block size";
            return content;
        }
        content.insert(content.end(), packet->begin() + 4, packet->end());
        client.SendTo(port, AckPacket(block));
        // A block shorter than blockSize is the last one. It has been acknowledged by now, so the
        // sender is not left waiting for its final ACK.
        if (dataSize < static_cast<std::size_t>(blockSize))
            return content;
        ++block;
    }
}

void Upload(UdpPeer& client, std::uint16_t port, const Bytes& content, int blockSize) {
    const auto size = static_cast<std::size_t>(blockSize);
    std::uint16_t block = 1;
    for (std::size_t offset = 0;; offset += size, ++block) {
        // The offset cannot pass the end, because a short block ends the loop: 1024 bytes at 512
        // give n = 512, 512 and 0.
        const std::size_t n = std::min(size, content.size() - offset);
        const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
        client.SendTo(port,
                      DataPacket(block, Bytes(first, first + static_cast<std::ptrdiff_t>(n))));
        std::optional<Bytes> ack = NextFrom(client, port);
        // An empty optional is unequal to any packet, so a missing answer fails here as well.
        if (ack != AckPacket(block)) {
            ADD_FAILURE() << "expected ACK " << block;
            return;
        }
        if (n < size)
            return;
    }
}

} // namespace velto::test

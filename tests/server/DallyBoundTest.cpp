// A stream of uploads that finish at once: each one dallies for its time-out (it
// answers a repeat of its last DATA) and counts as a running transfer meanwhile, so
// the threads and sockets the stream holds stay within the transfer limit.
#include "ServerFixture.h"

#include <algorithm>

#include "net/SocketHeaders.h"
#include "support/ProcessCounts.h"
#include "tftp/EventRunner.h"

namespace velto::test {
namespace {

TEST_F(ServerTest, StreamOfUploadsStaysWithinTheTransferLimit) {
    constexpr int kLimit = 10;
    module_->MaxTransfers = kLimit;
    module_->AllowOverwrite = true;
    Start();
    const int threadsBefore = ThreadCount();
    const int fdsBefore = OpenHandleCount();
    int threadsMost = threadsBefore, fdsMost = fdsBefore, stored = 0, refused = 0;
    for (int i = 0; i < 100 && !HasFatalFailure(); ++i) {
        UdpPeer client;
        client.SendTo(Port(), Request(2, "up.bin", "octet", {{"timeout", "5"}}));
        sockaddr_in from{};
        const std::optional<Bytes> answer = client.ReceivePumping(3s, &from);
        ASSERT_TRUE(answer.has_value());
        if (OpcodeOf(*answer) == 6) {
            client.SendTo(from, DataPacket(1, ToBytes("x")));
            ASSERT_EQ(ReceiveFromPort(client, ntohs(from.sin_port), 3s), AckPacket(1));
            ++stored;
        } else {
            ++refused;
        }
        threadsMost = std::max(threadsMost, ThreadCount());
        fdsMost = std::max(fdsMost, OpenHandleCount());
    }
    EXPECT_GE(stored, kLimit);
    EXPECT_GT(refused, 0);
    // One thread and one socket per dallying upload at most, plus the client's socket;
    // the event runner has its workers instead, each with a poller and its wake-up.
    // Where the system does not count handles (Wine), the threads alone show it.
    const int runnerFds = EventRunnerChosen() ? 2 * TEventRunner::DefaultWorkers() : 0;
    EXPECT_LE(threadsMost, threadsBefore + kLimit);
    if (fdsBefore > 0) {
        EXPECT_LE(fdsMost, fdsBefore + kLimit * HandlesPerTransfer() + 2 + runnerFds);
    }
}

} // namespace
} // namespace velto::test

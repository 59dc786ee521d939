// TBaseUdpSocket where Linux has what other systems lack: the kernel's arrival stamps,
// descriptors that child processes do not inherit, and descriptors above 1024.
#include "net/BaseUdpSocket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/LoopbackSocket.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::OpenOnLoopback;
using test::UdpPeer;

TEST(BaseUdpSocket, OpenedSocketIsClosedOnExec) {
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    EXPECT_NE(::fcntl(socket.Handle(), F_GETFD) & FD_CLOEXEC, 0);
}

// The two ways of learning when a datagram arrived: a control message with every
// datagram, or the kernel's stamp of the last one asked for afterwards.
struct StampMode {
    const char* name;
    bool receiveTimestamps;
    bool keepArrival;
};

const StampMode kStampModes[] = {
    {"ControlMessages", true, false},
    {"KeptByTheKernel", false, true},
};

class BaseUdpSocketStamps : public ::testing::TestWithParam<StampMode> {};

std::int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_P(BaseUdpSocketStamps, LastArrivalIsWhenTheDatagramCameNotWhenItWasRead) {
    TBaseUdpSocket socket;
    socket.ReceiveTimestamps = GetParam().receiveTimestamps;
    socket.KeepArrival = GetParam().keepArrival;
    OpenOnLoopback(socket);
    EXPECT_EQ(socket.LastArrival(), 0); // nothing read yet
    UdpPeer peer;
    Bytes buffer(16);
    TEndpoint from;
    // The kernel switches its stamping on a moment after the first socket of the system
    // asks for it (a server's listening socket did long before): until then a datagram
    // is stamped when read. One datagram first, and time for the switch.
    peer.SendTo(socket.BoundPort(), test::ToBytes("x"));
    ASSERT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 2000), 1);
    std::this_thread::sleep_for(100ms);
    for (int round = 0; round < 2; ++round) {
        const std::int64_t beforeSend = RealNowNs();
        peer.SendTo(socket.BoundPort(), test::ToBytes("x"));
        ASSERT_TRUE(socket.WaitForRead(2000));
        // Read well after it came: a stamp taken at the read would fall after readFrom.
        std::this_thread::sleep_for(300ms);
        const std::int64_t readFrom = RealNowNs();
        ASSERT_EQ(socket.ReceiveWithin(buffer.data(), 16, from, 1000), 1);
        const std::int64_t stamp = socket.LastArrival();
        EXPECT_GE(stamp, beforeSend) << round;
        EXPECT_LT(stamp, readFrom) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, BaseUdpSocketStamps, ::testing::ValuesIn(kStampModes),
                         [](const ::testing::TestParamInfo<StampMode>& test) {
                             return std::string(test.param.name);
                         });

// Raises the descriptor limit and fills the table so that the next descriptor is
// numbered above 1024; both are undone on destruction.
class HighDescriptors {
public:
    static constexpr int kFloor = 1100;

    HighDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        if (raised.rlim_cur < kFloor + 64) {
            if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < kFloor + 64)
                return;
            raised.rlim_cur = kFloor + 64;
            if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
                return;
            restore_ = true;
        }
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            fillers_.push_back(fd);
            if (fd >= kFloor) {
                ready_ = true;
                return;
            }
        }
    }
    ~HighDescriptors() {
        for (const int fd : fillers_)
            ::close(fd);
        if (restore_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    HighDescriptors(const HighDescriptors&) = delete;
    HighDescriptors& operator=(const HighDescriptors&) = delete;

    bool Ready() const { return ready_; }

private:
    rlimit saved_{};
    bool restore_ = false;
    bool ready_ = false;
    std::vector<int> fillers_;
};

TEST(BaseUdpSocket, WorksWithADescriptorAbove1024) {
    const HighDescriptors high;
    if (!high.Ready())
        GTEST_SKIP() << "cannot raise the descriptor limit above " << HighDescriptors::kFloor;
    TBaseUdpSocket socket;
    OpenOnLoopback(socket);
    ASSERT_GT(socket.Handle(), 1024);

    EXPECT_FALSE(socket.WaitForRead(0));
    UdpPeer peer;
    peer.SendTo(socket.BoundPort(), test::ToBytes("high"));
    Bytes buffer(16);
    TEndpoint from;
    ASSERT_EQ(socket.ReceiveFrom(buffer.data(), 16, from, 2000), 4);
    EXPECT_EQ(from.Port(), peer.Port());
    EXPECT_EQ(socket.SendTo("ok", 2, from, 1000), 2);
    const auto reply = peer.Receive(2s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, test::ToBytes("ok"));
}

} // namespace
} // namespace velto

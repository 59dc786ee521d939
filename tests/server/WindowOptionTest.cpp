// The windowsize option at the request handler: refused values while the server grants
// windows, the window granted (as asked, capped by the largest window and by the
// block size), and the option passed over entirely while windows are off.
#include "ServerFixture.h"

#include <string>
#include <vector>

#include "net/SocketHeaders.h"

#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Opts = std::vector<std::pair<std::string, std::string>>;

struct WindowCase {
    std::string label;
    int windowSizeMax;
    Bytes request;
    Bytes answer; // the first packet back: an ERROR from the listening port, else the transfer's
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<WindowCase> WindowCases() {
    const Bytes bad = ErrorPacket(8, "Bad option value.");
    return {
        {"zero", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "0"}}), bad},
        {"65536", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "65536"}}), bad},
        {"negative", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "-4"}}), bad},
        {"letters", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "many"}}), bad},
        {"tail", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "8x"}}), bad},
        {"write zero", 16, Request(2, "n.bin", "octet", Opts{{"windowsize", "0"}}), bad},
        {"granted", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "8"}}),
         OAckPacket({{"windowsize", "8"}})},
        {"largest", 16, Request(1, "a.bin", "octet", Opts{{"windowsize", "65535"}}),
         OAckPacket({{"windowsize", "16"}})},
        {"byte cap", 64,
         Request(1, "a.bin", "octet", Opts{{"blksize", "8192"}, {"windowsize", "32"}}),
         OAckPacket({{"blksize", "8192"}, {"windowsize", "11"}})},
        {"write granted", 16, Request(2, "n.bin", "octet", Opts{{"windowsize", "4"}}),
         OAckPacket({{"windowsize", "4"}})},
        // Off: the option is one more unknown option, whatever its value.
        {"off", 0, Request(1, "a.bin", "octet", Opts{{"windowsize", "8"}}),
         DataPacket(1, PatternBytes(100))},
        {"off bad value", 0, Request(1, "a.bin", "octet", Opts{{"windowsize", "0"}}),
         DataPacket(1, PatternBytes(100))},
        {"off write", 0, Request(2, "n.bin", "octet", Opts{{"windowsize", "many"}}), AckPacket(0)},
    };
}

class WindowOption : public ServerTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowOption, AnsweredAsGrantedOrRefused) {
    const WindowCase& c = GetParam();
    WriteFile(root_ / "a.bin", PatternBytes(100));
    module_->WindowSizeMax = c.windowSizeMax;
    module_->AllowCreate = true;
    Start();
    UdpPeer client;
    client.SendTo(Port(), c.request);
    sockaddr_in from{};
    const std::optional<Bytes> reply = client.ReceivePumping(3s, &from);
    ASSERT_TRUE(reply.has_value()) << "no answer";
    EXPECT_EQ(*reply, c.answer);
    if (OpcodeOf(c.answer) == TFTP_ERROR) {
        EXPECT_EQ(ntohs(from.sin_port), Port());
        EXPECT_EQ(module_->SessionCount(), 0);
        return;
    }
    EXPECT_NE(ntohs(from.sin_port), Port());
    client.SendTo(from, ErrorPacket(0, "done"));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Table, WindowOption, ::testing::ValuesIn(WindowCases()),
                         [](const auto& test) { return TestNameOf(test.param.label); });

} // namespace
} // namespace velto::test

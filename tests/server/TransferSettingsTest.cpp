// The module's settings as each transfer receives them: the three switches for read
// and write requests alike, and a response time-out of 0 raised to one second.
#include "ServerFixture.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/SocketHeaders.h"

namespace velto::test {
namespace {

struct SwitchCase {
    std::string label;
    std::function<void(TTftpModule&)> set;
    Bytes request;
    Bytes firstAnswer;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<SwitchCase> SwitchCases() {
    return {
        {"dir.txt as a plain file", [](TTftpModule& m) { m.SupportDirTxt = false; },
         Request(1, "dir.txt"), DataPacket(1, ToBytes("plain"))},
        {"overwrite refused", [](TTftpModule& m) { m.AllowOverwrite = false; },
         Request(2, "dir.txt"), ErrorPacket(6, "File exists, overwrite prohibited.")},
        {"overwrite allowed", [](TTftpModule& m) { m.AllowOverwrite = true; },
         Request(2, "dir.txt"), AckPacket(0)},
        {"create refused", [](TTftpModule& m) { m.AllowCreate = false; }, Request(2, "new.bin"),
         ErrorPacket(1, "File does not exist, create prohibited.")},
        {"create allowed", [](TTftpModule& m) { m.AllowCreate = true; }, Request(2, "new.bin"),
         AckPacket(0)},
    };
}

class Switches : public ServerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switches, ReachTheTransfer) {
    const SwitchCase& c = GetParam();
    WriteFile(root_ / "dir.txt", "plain");
    c.set(*module_);
    Start();
    UdpPeer client;
    sockaddr_in from{};
    const std::optional<Bytes> answer = AskTransfer(client, c.request, &from);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.firstAnswer);
    client.SendTo(from, ErrorPacket(0, "done"));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Table, Switches, ::testing::ValuesIn(SwitchCases()),
                         [](const auto& test) { return TestNameOf(test.param.label); });

TEST_F(ServerTest, ZeroResponseTimeoutBecomesOneSecond) {
    WriteFile(root_ / "a.bin", PatternBytes(10));
    module_->RxWaitTimeSec = 0;
    module_->BlockRetries = 2;
    Start();
    UdpPeer client;
    const sockaddr_in from = BeginRead(client, "a.bin");
    const auto first = std::chrono::steady_clock::now();
    // The repeat comes after the wait for the ACK: about a second, not a slice.
    ASSERT_TRUE(ReceiveFromPort(client, ntohs(from.sin_port), 5s).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - first, 700ms);
    client.SendTo(from, AckPacket(1));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

} // namespace
} // namespace velto::test

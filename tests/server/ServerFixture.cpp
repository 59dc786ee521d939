#include "ServerFixture.h"

#include <cctype>
#include <functional>

#include "net/SocketHeaders.h"

#include "platform/Thread.h"

namespace velto::test {

void ServerTest::SetUp() {
    module_ = std::make_unique<TTftpModule>();
    module_->SetLocalPort("0");
    module_->SetAdapterAddress("127.0.0.1");
    module_->RootPath = root_.Path();
    module_->RxWaitTimeSec = 1;
    module_->BlockRetries = 1;
    module_->Runner = EventRunnerChosen() ? TRunnerKind::Events : TRunnerKind::Threads;
}

void ServerTest::TearDown() {
    module_.reset();
    EXPECT_TRUE(WaitFor([] { return TThread::LiveCount() == 0; }, 5s))
        << "threads still running after the module was destroyed";
}

void ServerTest::Start() {
    module_->SetServerActive(true);
    ASSERT_TRUE(WaitFor([&] { return module_->ListeningPort() != 0; })) << module_->ListenError();
    port_ = module_->ListeningPort();
}

namespace {

// The next datagram whose sender port passes the test; others are dropped.
std::optional<Bytes> ReceiveWhere(UdpPeer& peer, std::chrono::milliseconds limit,
                                  const std::function<bool(std::uint16_t)>& wanted,
                                  sockaddr_in* from) {
    return peer.ReceiveWhere(
        limit,
        [&wanted](const Bytes&, const sockaddr_in& sender) {
            return wanted(ntohs(sender.sin_port));
        },
        from, true);
}

} // namespace

std::optional<Bytes> ServerTest::ReceiveFromPort(UdpPeer& peer, std::uint16_t port,
                                                 std::chrono::milliseconds limit) {
    return ReceiveWhere(
        peer, limit, [port](std::uint16_t p) { return p == port; }, nullptr);
}

std::optional<Bytes> ServerTest::ReceiveFromTransfer(UdpPeer& peer, std::chrono::milliseconds limit,
                                                     sockaddr_in* from) {
    const std::uint16_t listening = Port();
    return ReceiveWhere(
        peer, limit, [listening](std::uint16_t p) { return p != listening; }, from);
}

std::optional<Bytes> ServerTest::AskTransfer(UdpPeer& client, const Bytes& request,
                                             sockaddr_in* from) {
    client.SendTo(Port(), request);
    return ReceiveFromTransfer(client, 3s, from);
}

sockaddr_in ServerTest::BeginRead(UdpPeer& client, const std::string& name) {
    sockaddr_in from{};
    const std::optional<Bytes> data = AskTransfer(client, Request(1, name), &from);
    EXPECT_TRUE(data && OpcodeOf(*data) == 3) << "no DATA from the transfer of " << name;
    return from;
}

std::string TestNameOf(const std::string& label) {
    std::string name;
    for (char ch : label)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

} // namespace velto::test

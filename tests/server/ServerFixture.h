#pragma once
// A running server module for the tests: listening on 127.0.0.1 at a port the system
// picks, its root a fresh temporary folder, short waits so that unanswered transfers
// end soon. The tests run on the main thread, where the handler runs too, so every
// wait here serves the main thread's call queue.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/SocketHeaders.h"

#include "server/TftpServMod.h"
#include "support/TestSupport.h"

namespace velto::test {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Destroys the module and waits (bounded) until every thread it started is gone,
    // so that no test leaves work behind for the next.
    void TearDown() override;

    // Starts listening and waits until the port is bound.
    void Start();
    // The listening port as bound by Start (kept after a stop).
    std::uint16_t Port() const { return port_; }

    // The next datagram that comes from the given port; others are dropped.
    std::optional<Bytes> ReceiveFromPort(UdpPeer& peer, std::uint16_t port,
                                         std::chrono::milliseconds limit);
    // The next datagram from any port but the listening one: a transfer's answer.
    std::optional<Bytes> ReceiveFromTransfer(UdpPeer& peer, std::chrono::milliseconds limit,
                                             sockaddr_in* from = nullptr);
    // Sends request to the listening port; the first answer from a transfer within 3 s,
    // its sender in from.
    std::optional<Bytes> AskTransfer(UdpPeer& client, const Bytes& request, sockaddr_in* from);
    // Asks for name (no options) and returns the transfer's address once its DATA has
    // come; a failure when it does not.
    sockaddr_in BeginRead(UdpPeer& client, const std::string& name);

    TempDir root_;
    std::unique_ptr<TTftpModule> module_;
    std::uint16_t port_ = 0;
};

// A test name for a parameter's label: every byte that is no letter or digit becomes "_".
std::string TestNameOf(const std::string& label);

} // namespace velto::test

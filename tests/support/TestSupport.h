#pragma once
// Helpers shared by the tests: a temporary folder removed with its content, a
// bounded wait that keeps serving the main thread's call queue, small file helpers
// and a plain UDP peer on 127.0.0.1 for talking to the server at the wire.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/SocketHeaders.h"

namespace velto::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder's absolute path, without a trailing "/".
    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Serves the main-thread queue until pred() is true or the limit passes.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s);
// Serves the main-thread queue for the given time.
void PumpFor(std::chrono::milliseconds time);

// A UTF-8 name as a path the system opens by its characters (the wide calls on
// Windows), so that a name like "café.txt" is the same file everywhere.
std::filesystem::path PathOf(const std::string& utf8);
// Binary: every byte as it is, CR LF and 0x1A included.
void WriteFile(const std::string& path, const Bytes& content);
void WriteFile(const std::string& path, const std::string& content);
Bytes ReadFile(const std::string& path);
// Reproducible pseudo-random content.
Bytes PatternBytes(std::size_t size, std::uint32_t seed = 1);

Bytes ToBytes(const std::string& s);
// Builds a request: opcode, name, 0, mode, 0, then name/value pairs each with their 0.
Bytes Request(std::uint16_t opcode, const std::string& name, const std::string& mode = "octet",
              const std::vector<std::pair<std::string, std::string>>& options = {});
Bytes ErrorPacket(std::uint16_t code, const std::string& message);
Bytes AckPacket(std::uint16_t block);
Bytes DataPacket(std::uint16_t block, const Bytes& data);
// An OACK with the given name/value pairs, in that order.
Bytes OAckPacket(const std::vector<std::pair<std::string, std::string>>& options);
// The opcode of a packet; 0 for one shorter than two bytes.
std::uint16_t OpcodeOf(const Bytes& packet);

sockaddr_in Loopback(std::uint16_t port);
// Whether this machine can bind a UDP socket to ::1.
bool HasIpv6Loopback();
// The first of count neighbouring UDP ports free on 127.0.0.1 now, below the ranges the
// system picks from for a bind to port 0 (from 32768 on Linux, from 49152 on Windows).
// A test that frees a port and binds it again, or hands a server a range, needs these:
// a port the system handed out may go to a test running beside it in between.
std::uint16_t PortOutsideEphemeralRange(int count = 1);

// A UDP socket bound to 127.0.0.1 on a port the system picks. When it goes, its socket
// stays open a while (the latest 256 of them) and takes in whatever still comes.
class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    sock::Handle Fd() const { return fd_; }
    void SendTo(std::uint16_t port, const Bytes& data);
    void SendTo(const sockaddr_in& to, const Bytes& data);
    // The next datagram within the limit, with its sender; nothing on time-out.
    std::optional<Bytes> Receive(std::chrono::milliseconds limit, sockaddr_in* from = nullptr);
    // Like Receive, serving the main-thread queue while waiting (for servers whose
    // handler runs on the test's main thread).
    std::optional<Bytes> ReceivePumping(std::chrono::milliseconds limit,
                                        sockaddr_in* from = nullptr);
    // The first datagram within the limit that accept takes (pumping as ReceivePumping
    // does when asked), with its sender; the others are passed over.
    using Accept = std::function<bool(const Bytes& packet, const sockaddr_in& sender)>;
    std::optional<Bytes> ReceiveWhere(std::chrono::milliseconds limit, const Accept& accept,
                                      sockaddr_in* from = nullptr, bool pumping = false);
    // The first DATA within the limit (pumping as ReceivePumping does), passing over
    // any other packet. For a test that sends to a port it has seen closed: another
    // test running beside it may bind that port at once, and the answers of what holds
    // it then (an ERROR "Unknown transfer ID", mostly) say nothing of the server here.
    std::optional<Bytes> ReceiveData(std::chrono::milliseconds limit, bool pumping = false);

private:
    sock::Handle fd_ = sock::InvalidHandle;
    std::uint16_t port_ = 0;
};

// The sockets of peers that have gone, still open (see UdpPeer).
std::size_t GonePeerSockets();

// Whether the tests run in CI (CI=true), where scripts/install-deps has installed every
// tool they use: a missing one is then a failure, not a reason to skip.
bool RunningInCi();

// Whether the server's tests run against the event runner (VELTO_TEST_RUNNER=events,
// set by the second registration of the server, daemon and interop tests) rather
// than the thread runner.
bool EventRunnerChosen();

} // namespace velto::test

// Skips the test for the missing tool that why names, or fails it in CI.
#define VELTO_SKIP_MISSING_TOOL(why)                                                               \
    do {                                                                                           \
        if (::velto::test::RunningInCi())                                                          \
            FAIL() << (why) << " (CI=true: scripts/install-deps test must install it)";            \
        GTEST_SKIP() << (why);                                                                     \
    } while (false)

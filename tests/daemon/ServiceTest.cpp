// velto-tftpd as a service runs it: a listening socket handed over on descriptor 3,
// SIGHUP re-reading the settings file, --user giving up root before the first request,
// and the refusal to store uploads as root.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/DaemonProcess.h"
#include "support/TestSupport.h"
#include "support/UniqueFd.h"

namespace velto::test {
namespace {

// A socket owned by the test, bound to 127.0.0.1 with a port the system picks.
class BoundSocket {
public:
    explicit BoundSocket(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in local = Loopback(0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("cannot bind a loopback socket");
        // bind has replaced port 0 with a real one, but only in the kernel. getsockname copies it
        // back into local, in network byte order, hence the ntohs.
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    // Fd() only lends the descriptor, so a caller must not close it and must keep this object
    // alive until the daemon has been started.
    ~BoundSocket() { close(fd_); }
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // one that had taken over the number.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    int Fd() const { return fd_; }
    std::uint16_t Port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Only the number is stored, so the socket behind listenFd has to stay open until the
// DaemonProcess is built. The other fields keep their defaults.
DaemonSpawn Passing(int listenFd) {
    DaemonSpawn spawn;
    spawn.listenFd = listenFd;
    return spawn;
}

// For the tests whose outcome depends on the daemon's own rule about uploads as root: with the
// field cleared, the arguments written in the test decide.
DaemonSpawn NoRootUploads() {
    DaemonSpawn spawn;
    spawn.allowRootUploads = false;
    return spawn;
}

// The first DATA of name read through the daemon on port, and the transfer's address.
std::optional<Bytes> FirstBlock(UdpPeer& client, std::uint16_t port, const std::string& name,
                                sockaddr_in& transfer) {
    // Opcode 1 is a read request. It goes to the listening port, while the transfer answers from a
    // port of its own, and later ACKs must go there.
    client.SendTo(port, Request(1, name));
    // Packets from the listening port are skipped, up to ten of them. An empty result therefore
    // means either 3 seconds of silence or ten such packets in a row. The bytes returned are the
    // whole packet with its 4-byte header, which is why callers compare them with DataPacket(1,
    // ...).
    for (int i = 0; i < 10; ++i) {
        std::optional<Bytes> got = client.Receive(3s, &transfer);
        if (!got || ntohs(transfer.sin_port) != port)
            return got;
    }
    return std::nullopt;
}

// A whole one-block download: the DATA's payload, acknowledged.
std::optional<Bytes> Download(std::uint16_t port, const std::string& name) {
    UdpPeer client;
    sockaddr_in transfer{};
    std::optional<Bytes> data = FirstBlock(client, port, name, transfer);
    // The ACK ends the transfer only if block 1 is also the last, that is for a file shorter than
    // 512 bytes, such as the 5 bytes of "hello". Without a DATA packet there is no transfer
    // address to acknowledge.
    if (data)
        client.SendTo(transfer, AckPacket(1));
    return data;
}

// Only RootPath varies between calls, so rewriting the file before a SIGHUP changes the root and
// nothing else. The root is written exactly as given: a relative one stays relative.
void WriteConfig(const std::string& file, const std::string& root) {
    WriteFile(file, "[GENERAL]\r\nAllowOverwrite=0\r\nAllowCreate=0\r\nSupportDirTxt=1\r\n"
                    "RxWaitTimeSec=10\r\nBlockRetries=3\r\nRootPath=" +
                        root + "\r\n");
}

// The Uid: or Gid: line of a process's status: real, effective, saved, file-system.
std::string StatusLine(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon is part of the match and must follow the key at the start of the line, so a
        // longer key with the same beginning is not taken. If the process is gone or the key is
        // absent, the result is empty and the caller's comparison fails.
        if (line.rfind(key + ":", 0) == 0)
            return line;
    }
    return {};
}

TEST(Service, PassedSocketServesFile) {
    TempDir root;
    WriteFile(root / "h.txt", "hello");
    BoundSocket passed(SOCK_DGRAM);
    // The test still holds its own port, so a daemon that ignored the descriptor and obeyed --port
    // 0 would end up on a different one. That makes the port comparison below conclusive.
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root.Path()},
                         Passing(passed.Fd()));
    // The daemon listens on the socket it was given, not on one of its own.
    ASSERT_EQ(daemon.WaitListening("127.0.0.1", 5s), passed.Port())
        << daemon.Stdout() << daemon.Stderr();
    EXPECT_EQ(Download(passed.Port(), "h.txt"), DataPacket(1, ToBytes("hello")));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
}

// An IPv6 socket bound to address with a port the system picks, taking IPv4 clients
// too when it is the any-address; closed (and port 0) when IPv6 is not there.
UniqueFd BoundIpv6(const in6_addr& address, std::uint16_t& port) {
    UniqueFd fd(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = address;
    // Set explicitly because the system-wide default can differ, and before bind because it cannot
    // be changed afterwards. It matters only for ::, as a socket bound to ::1 gets no IPv4 traffic
    // either way.
    const int v6only = 0;
    socklen_t length = sizeof local;
    // The calls run left to right and stop at the first failure. port is written only after all of
    // them succeed, so on failure it keeps the value the caller gave it.
    if (fd.Get() < 0 ||
        setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0 ||
        bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    port = ntohs(local.sin6_port);
    return fd;
}

// A whole one-block download over IPv6 from ::1 port: the DATA's payload, acknowledged.
std::optional<Bytes> DownloadOverIpv6(std::uint16_t port, const std::string& name) {
    UniqueFd client(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Makes recvfrom give up after 3 seconds with -1, so a silent daemon yields an empty result
    // instead of a hanging test.
    const timeval limit{3, 0};
    setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_addr = in6addr_loopback;
    server.sin6_port = htons(port);
    const Bytes rrq = Request(1, name);
    sendto(client.Get(), rrq.data(), rrq.size(), 0, reinterpret_cast<const sockaddr*>(&server),
           sizeof server);
    // A full DATA packet at the default block size is 4 + 512 = 516 bytes, so it fits. A longer
    // datagram would be cut off at 600.
    std::uint8_t buffer[600];
    sockaddr_in6 transfer{};
    socklen_t length = sizeof transfer;
    const ssize_t n = recvfrom(client.Get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&transfer), &length);
    // The answer has to come from ::1, but its port is not checked, since the transfer may use one
    // of its own.
    if (n <= 0 || !IN6_IS_ADDR_LOOPBACK(&transfer.sin6_addr))
        return std::nullopt;
    // Sent to the address the DATA came from, not to server, because the transfer is identified by
    // that port. The value returned is the whole packet, header included.
    const Bytes ack = AckPacket(1);
    sendto(client.Get(), ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&transfer),
           sizeof transfer);
    return Bytes(buffer, buffer + n);
}

// An IPv6 socket from the service manager is listened on too, named in brackets: one
// on ::1 (ListenDatagram=[::1]:PORT) answers IPv6 clients, a dual-stack one on ::
// (ListenDatagram=[::]:PORT) IPv4 clients as well.
TEST(Service, PassedIpv6SocketServesFile) {
    // bound is what the socket is bound to and address is the same thing as text for the command
    // line. The :: case is tried with an IPv4 client, which can reach it because BoundIpv6 clears
    // IPV6_V6ONLY.
    const struct {
        in6_addr bound;
        const char* address;
        bool ipv4Client;
    } cases[] = {{in6addr_loopback, "::1", false}, {in6addr_any, "::", true}};
    TempDir root;
    WriteFile(root / "h.txt", "hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::uint16_t port = 0;
        // Declared before daemon, so it is destroyed after it and stays open for the daemon's
        // whole run.
        const UniqueFd passed = BoundIpv6(c.bound, port);
        if (passed.Get() < 0)
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        DaemonProcess daemon({"--port", "0", "--address", c.address, "--root", root.Path()},
                             Passing(passed.Get()));
        ASSERT_EQ(daemon.WaitListening("[" + std::string(c.address) + "]", 5s), port)
            << daemon.Stdout() << daemon.Stderr();
        EXPECT_EQ(c.ipv4Client ? Download(port, "h.txt") : DownloadOverIpv6(port, "h.txt"),
                  DataPacket(1, ToBytes("hello")))
            << daemon.Stderr();
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
    }
}

TEST(Service, SocketMeantForAnotherProcessIsLeftAlone) {
    TempDir root;
    BoundSocket passed(SOCK_DGRAM);
    DaemonSpawn spawn = Passing(passed.Fd());
    // In socket activation LISTEN_PID names the process the descriptors are meant for. Here that
    // is not the child, so the daemon has to ignore the descriptor and open a socket itself.
    spawn.listenPidIsChild = false;
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root.Path()}, spawn);
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    // Both checks are needed: a daemon that never listened gives 0, which also differs from the
    // passed port and would satisfy the second check alone.
    EXPECT_NE(port, 0) << daemon.Stderr();
    EXPECT_NE(port, passed.Port());
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
}

TEST(Service, PassedSocketThatCannotServeExitsOne) {
    TempDir root;
    // A valid, bound descriptor of the wrong type, so the failure comes from the check of the
    // socket type and not from a bad descriptor.
    BoundSocket stream(SOCK_STREAM);
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root.Path()},
                         Passing(stream.Fd()));
    // Status 1, unlike the 2 that the tests below expect for an unknown user, a bad root or
    // refused uploads.
    EXPECT_EQ(daemon.WaitExit(5s), 1);
    EXPECT_NE(daemon.Stderr().find("not a datagram (UDP) socket"), std::string::npos)
        << daemon.Stderr();
    EXPECT_EQ(daemon.Stdout(), "");
}

TEST(Service, SighupAppliesChangedSettingsToNextRequest) {
    TempDir first, second, config;
    // At 512 bytes a block this makes six blocks, five full ones and a last of 440 bytes, so the
    // transfer is far from done when the reload comes. The file exists only under first, so
    // finishing it shows that the transfer kept its old root.
    const Bytes big = PatternBytes(3000);
    WriteFile(first / "big.bin", big);
    WriteFile(first / "f.txt", "first");
    WriteFile(second / "f.txt", "second");
    const std::string file = config / "velto.conf";
    WriteConfig(file, first.Path());
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--config", file});
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    ASSERT_NE(port, 0) << daemon.Stderr();
    EXPECT_EQ(Download(port, "f.txt"), DataPacket(1, ToBytes("first")));

    // A transfer running across the reload keeps going.
    UdpPeer running;
    sockaddr_in transfer{};
    // Block 1 is deliberately left without an ACK until after the reload, which holds the transfer
    // open.
    std::optional<Bytes> block = FirstBlock(running, port, "big.bin", transfer);
    ASSERT_TRUE(block.has_value());

    WriteConfig(file, second.Path());
    daemon.Signal(SIGHUP);
    // Signals are handled asynchronously. Without waiting for this line, the next request could
    // still be served from the old root.
    EXPECT_EQ(daemon.ReadLine(5s), "settings re-read from " + file) << daemon.Stderr();
    EXPECT_EQ(Download(port, "f.txt"), DataPacket(1, ToBytes("second")));

    Bytes received(block->begin() + 4, block->end());
    // n is the last block received, and its ACK asks for block n + 1. The ACK of block 5 brings
    // the total from 2560 to 3000 bytes, the loop ends with n at 6, and the final ACK is sent
    // after it. Block numbers are not checked here: a repeated block would be appended again and
    // fail the comparison with big.
    std::uint16_t n = 1;
    for (; received.size() < big.size(); ++n) {
        running.SendTo(transfer, AckPacket(n));
        block = running.Receive(3s);
        ASSERT_TRUE(block.has_value()) << "block " << n + 1;
        received.insert(received.end(), block->begin() + 4, block->end());
    }
    running.SendTo(transfer, AckPacket(n));
    EXPECT_EQ(received, big);

    // A file that names no usable root leaves the settings in force.
    WriteConfig(file, second / "missing");
    daemon.Signal(SIGHUP);
    // The message is looked for in stderr, so the line ReadLine returns is dropped. The call
    // spends up to 50 ms between looks.
    EXPECT_TRUE(WaitFor([&] {
        daemon.ReadLine(50ms);
        return daemon.Stderr().find("keeping the present settings") != std::string::npos;
    }));
    // Still second, not first: the settings kept are those of the last good reload, not those the
    // daemon started with.
    EXPECT_EQ(Download(port, "f.txt"), DataPacket(1, ToBytes("second")));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
}

// A relative root in the settings file is taken from the daemon's current folder, at
// start and at every re-read alike.
TEST(Service, SighupCleansARelativeRoot) {
    TempDir base;
    std::filesystem::create_directories(base / "first");
    std::filesystem::create_directories(base / "second");
    WriteFile(base / "first/f.txt", "first");
    WriteFile(base / "second/f.txt", "second");
    const std::string file = base / "velto.conf";
    WriteConfig(file, "first");
    // The daemon is started in base, so the RootPath "first" means base/first there, whatever
    // folder the test itself runs in.
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--config", file}, base.Path());
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    ASSERT_NE(port, 0) << daemon.Stderr();
    EXPECT_EQ(Download(port, "f.txt"), DataPacket(1, ToBytes("first")));

    // The leading dot, the doubled slash and the trailing dot all have to be cleaned away before
    // this means base/second.
    WriteConfig(file, ".//second/.");
    daemon.Signal(SIGHUP);
    EXPECT_EQ(daemon.ReadLine(5s), "settings re-read from " + file) << daemon.Stderr();
    EXPECT_EQ(Download(port, "f.txt"), DataPacket(1, ToBytes("second")));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
}

TEST(Service, UserSwitchesBeforeFirstRequest) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    // getpwnam returns static storage that a later lookup in this process may overwrite. Keep
    // other lookups away until the ids have been copied into strings below.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir root;
    // The daemon reads as nobody, so others need read and search permission on the folder and read
    // permission on the file, whatever modes they were created with.
    chmod(root.Path().c_str(), 0755);
    WriteFile(root / "h.txt", "hello");
    chmod((root / "h.txt").c_str(), 0644);
    // Uploads are left at their default, which is on, so a daemon still running as root would
    // refuse to start. That it serves shows the refusal looks at the user after the switch.
    DaemonProcess daemon(
        {"--port", "0", "--address", "127.0.0.1", "--root", root.Path(), "--user", "nobody"},
        NoRootUploads());
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    ASSERT_NE(port, 0) << daemon.Stderr();

    // Read before any request is sent: real, effective, saved and file-system ids.
    const std::string uid = std::to_string(nobody->pw_uid);
    // All four ids must have changed: a saved id left at 0 would let the process take root back.
    const std::string gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(StatusLine(daemon.Pid(), "Uid"),
              "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(StatusLine(daemon.Pid(), "Gid"),
              "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
    // The supplementary groups inherited from root must be gone, leaving nobody's own. The kernel
    // writes a space after each group, hence the one at the end.
    EXPECT_EQ(StatusLine(daemon.Pid(), "Groups"), "Groups:\t" + gid + " ");
    EXPECT_EQ(Download(port, "h.txt"), DataPacket(1, ToBytes("hello")));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
}

// There is no root check here, so the unknown name has to be reported even when the daemon would
// lack the right to switch users.
TEST(Service, UnknownUserExitsTwo) {
    TempDir root;
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root.Path(), "--user",
                          "no-such-user-velto"});
    EXPECT_EQ(daemon.WaitExit(5s), 2);
    EXPECT_NE(daemon.Stderr().find("no user named \"no-such-user-velto\""), std::string::npos)
        << daemon.Stderr();
    EXPECT_EQ(daemon.Stdout(), "");
}

TEST(Service, RootWithUploadsOnNeedsExplicitAsk) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the refusal concerns a daemon running as root";
    TempDir root;
    const std::vector<std::string> loopback = {"--port",    "0",      "--address",
                                               "127.0.0.1", "--root", root.Path()};
    struct Case {
        std::vector<std::string> extra;
        bool serves;
    };
    // Uploads count as on if either creating or overwriting is allowed. The second row turns
    // creating off but overwriting on and is still refused. The third leaves both off, since
    // overwriting is off by default. The last keeps uploads on but asks for it.
    const Case cases[] = {
        {{}, false}, // creating files is on by default
        {{"--allow-overwrite", "--no-allow-create"}, false},
        {{"--no-allow-create"}, true},
        {{"--allow-root-uploads"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = loopback;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        DaemonProcess daemon(args, NoRootUploads());
        if (c.serves) {
            EXPECT_NE(daemon.WaitListening("127.0.0.1", 5s), 0) << daemon.Stderr();
            daemon.Signal(SIGTERM);
            EXPECT_EQ(daemon.WaitExit(5s), 0);
        } else {
            EXPECT_EQ(daemon.WaitExit(5s), 2);
            EXPECT_NE(daemon.Stderr().find("refusing to serve as root with uploads on"),
                      std::string::npos)
                << daemon.Stderr();
        }
    }
}

// A root folder that does not exist is the first thing reported, before the refusal of
// uploads as root that the same settings would meet (as root) once the folder exists.
TEST(Service, BadRootReportedBeforeUploadRefusal) {
    TempDir parent;
    const std::string missing = parent.Path() + "/no-such-folder";
    // Both rows have uploads on, the first through the default for creating files, so as root each
    // would also meet the refusal.
    const std::vector<std::vector<std::string>> uploads = {{}, {"--allow-overwrite"}};
    for (const std::vector<std::string>& extra : uploads) {
        std::vector<std::string> args = {"--port",    "0",      "--address",
                                         "127.0.0.1", "--root", missing};
        args.insert(args.end(), extra.begin(), extra.end());
        DaemonProcess daemon(args, NoRootUploads());
        // The refusal of uploads exits with 2 as well, so the status cannot tell the two apart.
        // The two searches of stderr below do.
        EXPECT_EQ(daemon.WaitExit(5s), 2);
        EXPECT_NE(daemon.Stderr().find("The root file path is not valid!"), std::string::npos)
            << daemon.Stderr();
        EXPECT_EQ(daemon.Stderr().find("refusing"), std::string::npos) << daemon.Stderr();
        EXPECT_EQ(daemon.Stdout(), "");
    }
}

} // namespace
} // namespace velto::test

// velto-tftpd run as a real process: its one line once it listens, its exit statuses,
// its options and config file, and what SIGTERM and SIGINT do to running transfers.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>

#include "support/DaemonProcess.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

std::vector<std::string> LoopbackArgs(const TempDir& root) {
    return {"--port", "0", "--address", "127.0.0.1", "--root", root.Path()};
}

// The next datagram from a port other than the listening one, with its sender.
std::optional<Bytes> FromTransfer(UdpPeer& client, std::uint16_t listening, sockaddr_in& from) {
    for (int i = 0; i < 10; ++i) {
        std::optional<Bytes> got = client.Receive(3s, &from);
        if (!got || ntohs(from.sin_port) != listening)
            return got;
    }
    return std::nullopt;
}

TEST(Daemon, PrintsListeningLineAndServes) {
    TempDir root;
    WriteFile(root / "h.txt", "hello");
    DaemonProcess daemon(LoopbackArgs(root));
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    ASSERT_NE(port, 0) << daemon.Stdout() << daemon.Stderr();

    UdpPeer client;
    client.SendTo(port, Request(1, "h.txt"));
    sockaddr_in from{};
    const std::optional<Bytes> data = FromTransfer(client, port, from);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, DataPacket(1, ToBytes("hello")));
    client.SendTo(from, AckPacket(1));

    // Refusals come from the listening port itself.
    UdpPeer other;
    other.SendTo(port, Request(1, "../h.txt"));
    sockaddr_in refusedFrom{};
    const std::optional<Bytes> refusal = other.Receive(3s, &refusedFrom);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(ntohs(refusedFrom.sin_port), port);
    EXPECT_EQ(*refusal, ErrorPacket(2, "Access is denied."));

    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
    EXPECT_EQ(daemon.Stdout(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");
}

// A root written relative to the daemon's current folder, or with "." segments, ".."
// or doubled separators, serves the folder it names; standard error names that folder
// in full, standard output keeps its one line.
TEST(Daemon, RootSpellingsServeTheFolderTheyName) {
    TempDir base;
    std::filesystem::create_directories(base / "tftpboot");
    std::filesystem::create_directories(base / "sub");
    WriteFile(base / "tftpboot/h.txt", "hello");
    const std::string absolute = base / "tftpboot";
    const std::vector<std::string> spellings = {
        "tftpboot",        "./tftpboot",           "tftpboot/.",
        "tftpboot/",       ".//tftpboot",          "tftpboot//",
        "sub/../tftpboot", "sub//..//tftpboot/./", base.Path() + "//tftpboot/./",
        absolute,
    };
    for (const std::string& root : spellings) {
        SCOPED_TRACE("--root " + root);
        DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root},
                             base.Path());
        const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
        ASSERT_NE(port, 0) << daemon.Stderr();
        UdpPeer client;
        client.SendTo(port, Request(1, "h.txt"));
        // The first answer, from whichever port: a refusal comes from the listening one.
        sockaddr_in from{};
        const std::optional<Bytes> data = client.Receive(3s, &from);
        EXPECT_EQ(data, DataPacket(1, ToBytes("hello")));
        client.SendTo(from, AckPacket(1));
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(5s), 0);
        EXPECT_EQ(daemon.Stdout(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");
        EXPECT_NE(daemon.Stderr().find("root folder: " + absolute + "\n"), std::string::npos)
            << daemon.Stderr();
    }
}

TEST(Daemon, InvalidRootExitsTwo) {
    TempDir root;
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root / "missing"});
    EXPECT_EQ(daemon.WaitExit(5s), 2);
    EXPECT_EQ(daemon.Stderr(), "The root file path is not valid!\n");
    EXPECT_EQ(daemon.Stdout(), "");
}

TEST(Daemon, PortInUseExitsOne) {
    TempDir root;
    UdpPeer occupant;
    DaemonProcess daemon({"--port", std::to_string(occupant.Port()), "--address", "127.0.0.1",
                          "--root", root.Path()});
    EXPECT_EQ(daemon.WaitExit(5s), 1);
    EXPECT_NE(daemon.Stderr().find("Address already in use"), std::string::npos) << daemon.Stderr();
    EXPECT_NE(daemon.Stderr().find(std::to_string(occupant.Port())), std::string::npos);
    EXPECT_EQ(daemon.Stdout(), "");
}

TEST(Daemon, BadOptionsExitTwoWithUsage) {
    TempDir root;
    // Each bad option is tried with a valid root after it.
    const std::vector<std::vector<std::string>> badOptions = {
        {"--port", "x"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--address", "localhost-ish"},
        {"--timeout", "0"},
        {"--timeout", "256"},
        {"--retries", "0"},
        {"--retries", "11"},
        {"--retries", "3x"},
        {"--blksize-max", "7"},
        {"--blksize-max", "65465"},
        {"--max-transfers", "-1"},
        {"--max-transfers", "1000001"},
        {"--config", root / "missing.config"},
        {"stray"},
    };
    // Broken on their own, or with no root from anywhere.
    std::vector<std::vector<std::string>> cases = {{"--bogus"}, {"--root"}, {"--port", "0"}};
    for (std::vector<std::string> args : badOptions) {
        args.insert(args.end(), {"--root", root.Path()});
        cases.push_back(args);
    }
    for (const std::vector<std::string>& args : cases) {
        DaemonProcess daemon(args);
        EXPECT_EQ(daemon.WaitExit(5s), 2) << args.front();
        EXPECT_NE(daemon.Stderr().find("usage: velto-tftpd"), std::string::npos)
            << args.front() << ": " << daemon.Stderr();
        EXPECT_EQ(daemon.Stdout(), "") << args.front();
    }
}

TEST(Daemon, HelpAndVersionExitZero) {
    DaemonProcess help({"--help"});
    EXPECT_EQ(help.WaitExit(5s), 0);
    EXPECT_NE(help.Stdout().find("--allow-overwrite | --no-allow-overwrite"), std::string::npos);
    DaemonProcess version({"--version"});
    EXPECT_EQ(version.WaitExit(5s), 0);
    EXPECT_EQ(version.Stdout().rfind("velto-tftpd ", 0), 0u) << version.Stdout();
}

TEST(Daemon, SigintExitsZero) {
    TempDir root;
    DaemonProcess daemon(LoopbackArgs(root));
    ASSERT_NE(daemon.WaitListening("127.0.0.1", 5s), 0);
    daemon.Signal(SIGINT);
    EXPECT_EQ(daemon.WaitExit(5s), 0) << daemon.Stderr();
}

// The daemon in the middle of a read: a client has asked for two.bin (two blocks) and
// got the first from the transfer's port.
class DaemonMidRead : public ::testing::Test {
protected:
    void StartRead(const std::vector<std::string>& options) {
        WriteFile(root_ / "two.bin", content_);
        std::vector<std::string> args = LoopbackArgs(root_);
        // A port the system hands out to no bind to port 0: a request sent to it after
        // the daemon has closed it reaches no other test's socket.
        args[1] = std::to_string(PortOutsideEphemeralRange());
        args.insert(args.end(), options.begin(), options.end());
        daemon_.emplace(args);
        port_ = daemon_->WaitListening("127.0.0.1", 5s);
        ASSERT_NE(port_, 0);
        client_.SendTo(port_, Request(1, "two.bin"));
        const std::optional<Bytes> first = FromTransfer(client_, port_, transfer_);
        ASSERT_TRUE(first && OpcodeOf(*first) == 3);
    }

    TempDir root_;
    const Bytes content_ = PatternBytes(700);
    std::optional<DaemonProcess> daemon_;
    std::uint16_t port_ = 0;
    UdpPeer client_;
    sockaddr_in transfer_{};
};

TEST_F(DaemonMidRead, SigtermLetsRunningTransferFinish) {
    ASSERT_NO_FATAL_FAILURE(StartRead({"--timeout", "10"}));
    daemon_->Signal(SIGTERM);
    // Still there while the transfer waits for its ACK.
    EXPECT_FALSE(daemon_->WaitExit(500ms).has_value());
    ASSERT_FALSE(daemon_->Exited());
    // No longer listening: a new client asking for a file that is there gets no DATA.
    // Its name is this process's own: no other test's server holds one of that name,
    // should another test take the freed port meanwhile.
    const std::string lateName = "late-" + std::to_string(::getpid()) + ".bin";
    WriteFile(root_ / lateName, content_);
    UdpPeer late;
    late.SendTo(port_, Request(1, lateName));
    EXPECT_FALSE(late.ReceiveData(300ms).has_value());

    client_.SendTo(transfer_, AckPacket(1));
    const std::optional<Bytes> second = client_.Receive(3s);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, DataPacket(2, Bytes(content_.begin() + 512, content_.end())));
    client_.SendTo(transfer_, AckPacket(2));
    EXPECT_EQ(daemon_->WaitExit(5s), 0) << daemon_->Stderr();
}

TEST_F(DaemonMidRead, SecondSignalEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartRead({"--timeout", "60", "--retries", "10"}));
    daemon_->Signal(SIGTERM);
    EXPECT_FALSE(daemon_->WaitExit(300ms).has_value());
    daemon_->Signal(SIGINT);
    EXPECT_EQ(daemon_->WaitExit(3s), 0) << daemon_->Stderr();
    // The transfer cut short told its client, from its own port, before it closed.
    sockaddr_in from{};
    EXPECT_EQ(client_.Receive(1s, &from), ErrorPacket(0, "Server shutting down"));
    EXPECT_EQ(from.sin_port, transfer_.sin_port);
}

// A settings file as the window writes it.
void WriteConfig(const std::string& path, const std::string& rootPath) {
    WriteFile(path, "[GENERAL]\r\n"
                    "AllowOverwrite=0\r\n"
                    "AllowCreate=0\r\n"
                    "SupportDirTxt=1\r\n"
                    "RxWaitTimeSec=7\r\n"
                    "BlockRetries=2\r\n"
                    "RootPath=" +
                        rootPath + "\r\n\r\n");
}

TEST(Daemon, ConfigFileUsedAndOverriddenByOptions) {
    TempDir configRoot, optionRoot, folder;
    WriteFile(configRoot / "from-config.txt", "config");
    WriteFile(optionRoot / "from-option.txt", "option");
    const std::string config = folder / "velto.config";
    WriteConfig(config, configRoot.Path());

    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* name;    // read first
        const char* content; // its one block
        Bytes writeAnswer;   // to a write of new.bin
    } cases[] = {
        {"the file alone: its root, and creating files is off",
         {},
         "from-config.txt",
         "config",
         ErrorPacket(1, "File does not exist, create prohibited.")},
        {"options win over the file",
         {"--root", optionRoot.Path(), "--allow-create"},
         "from-option.txt",
         "option",
         AckPacket(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--config", config,      "--port",
                                         "0",        "--address", "127.0.0.1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        DaemonProcess daemon(args);
        const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
        ASSERT_NE(port, 0) << daemon.Stderr();
        UdpPeer client;
        sockaddr_in from{};
        client.SendTo(port, Request(1, c.name));
        std::optional<Bytes> answer = FromTransfer(client, port, from);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, DataPacket(1, ToBytes(c.content)));
        client.SendTo(from, AckPacket(1));

        UdpPeer writer;
        writer.SendTo(port, Request(2, "new.bin"));
        answer = FromTransfer(writer, port, from);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.writeAnswer);
        if (*answer == AckPacket(0)) {
            writer.SendTo(from, DataPacket(1, ToBytes("made")));
            EXPECT_EQ(writer.Receive(3s), AckPacket(1));
        }
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(15s), 0);
    }
    EXPECT_EQ(ReadFile(optionRoot / "new.bin"), ToBytes("made"));
}

} // namespace
} // namespace velto::test

namespace velto::test {
namespace {

// The settings beyond the written six: from section OPTIONS of the file, the command
// line on top.
TEST(Daemon, OptionsSectionAndItsFlags) {
    TempDir root, folder;
    WriteFile(root / "a.bin", PatternBytes(3000));
    const std::string config = folder / "velto.config";
    WriteFile(config, "[GENERAL]\r\nRootPath=" + root.Path() +
                          "\r\n\r\n[OPTIONS]\r\nAnswerTsize=1\r\nBlockSizeMax=1024\r\n"
                          "MaxTransfers=1\r\n\r\n");
    const Bytes asking = Request(1, "a.bin", "octet", {{"blksize", "1468"}, {"tsize", "0"}});
    const Bytes granted{0,   6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0,   '1', '0', '2',
                        '4', 0, 't', 's', 'i', 'z', 'e', 0,   '3', '0', '0', '0', 0};
    {
        DaemonProcess daemon({"--config", config, "--port", "0", "--address", "127.0.0.1"});
        const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
        ASSERT_NE(port, 0) << daemon.Stderr();
        UdpPeer client;
        sockaddr_in from{};
        client.SendTo(port, asking);
        EXPECT_EQ(FromTransfer(client, port, from), granted);
        UdpPeer second;
        second.SendTo(port, asking);
        EXPECT_EQ(second.Receive(3s), ErrorPacket(0, "Server busy, try again later"));
        client.SendTo(from, ErrorPacket(8, "size only"));
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(5s), 0);
    }
    {
        DaemonProcess daemon({"--config", config, "--port", "0", "--address", "127.0.0.1",
                              "--no-tsize", "--blksize-max", "65464", "--max-transfers", "0"});
        const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
        ASSERT_NE(port, 0) << daemon.Stderr();
        UdpPeer client, second;
        sockaddr_in from{};
        client.SendTo(port, asking);
        const Bytes asked{0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0, '1', '4', '6', '8', 0};
        EXPECT_EQ(FromTransfer(client, port, from), asked);
        // Both run at once: no limit.
        sockaddr_in secondFrom{};
        second.SendTo(port, asking);
        EXPECT_EQ(FromTransfer(second, port, secondFrom), asked);
        client.SendTo(from, ErrorPacket(0, "enough"));
        second.SendTo(secondFrom, ErrorPacket(0, "enough"));
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(5s), 0);
    }
}

} // namespace
} // namespace velto::test

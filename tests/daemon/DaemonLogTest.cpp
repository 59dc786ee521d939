// The daemon's transfer log, through the real binary and a real client (tftp-hpa):
// one line per event with its local time, JSON with the same fields, the quiet log
// keeping only failures, and a hostile file name that reaches the log escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

bool HaveTftp() {
    return std::system("command -v tftp >/dev/null 2>&1") == 0;
}

// tftp-hpa fetches name into out; true when it exited 0 (it also does after an ERROR,
// so the caller checks the file).
void TftpGet(std::uint16_t port, const std::string& name, const std::string& out) {
    const std::string command = "timeout 20 tftp 127.0.0.1 " + std::to_string(port) +
                                " -m binary -c get " + name + " " + out + " >/dev/null 2>&1";
    (void)std::system(command.c_str());
}

// Runs the daemon with extra arguments around what the play does; its standard error.
// The last lines of a transfer come when its thread ends, a moment after the client:
// the daemon is stopped once its log holds every text of ended (bounded), so that no
// line is still on its way.
template <typename Play>
std::string LogOf(const std::vector<std::string>& extra, const TempDir& root,
                  const std::vector<std::string>& ended, Play play) {
    std::vector<std::string> args = {"--port",    "0",      "--address",
                                     "127.0.0.1", "--root", root.Path()};
    args.insert(args.end(), extra.begin(), extra.end());
    DaemonProcess daemon(args);
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    EXPECT_NE(port, 0) << daemon.Stderr();
    if (port == 0)
        return {};
    play(port);
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = daemon.Stderr();
        return std::all_of(ended.begin(), ended.end(), [&](const std::string& text) {
            return log.find(text) != std::string::npos;
        });
    })) << daemon.Stderr();
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(10s), 0) << daemon.Stderr();
    return daemon.Stderr();
}

class DaemonLog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTftp())
            VELTO_SKIP_MISSING_TOOL("tftp-hpa is not installed");
        WriteFile(root_ / "a.bin", PatternBytes(3000));
    }
    TempDir root_;
    TempDir out_;
};

TEST_F(DaemonLog, TextLinesWithLocalTime) {
    const std::string log = LogOf({}, root_, {"sent 3000 bytes", "\"missing.bin\" octet: refused"},
                                  [&](std::uint16_t port) {
                                      TftpGet(port, "a.bin", out_ / "a.bin");
                                      TftpGet(port, "missing.bin", out_ / "m.bin");
                                  });
    EXPECT_EQ(ReadFile(out_ / "a.bin"), PatternBytes(3000));
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4} )";
    const std::string peer = R"(127\.0\.0\.1:\d+ )";
    EXPECT_TRUE(std::regex_search(
        log, std::regex(stamp + peer + R"(RRQ "a\.bin" octet: started on port \d+\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(stamp + peer +
                   R"(RRQ "a\.bin" octet: sent 3000 bytes in [0-9.]+ s \([0-9.]+ [kM]?B/s\)\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(stamp + peer +
                        R"(RRQ "missing\.bin" octet: refused, ERROR 1 File does not exist\.\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "stopped listening\n"))) << log;
}

TEST_F(DaemonLog, JsonObjectsWithTheSameFields) {
    const std::string log =
        LogOf({"--log-format=json"}, root_, {"\"result\":\"complete\"", "\"result\":\"failed\""},
              [&](std::uint16_t port) {
                  TftpGet(port, "a.bin", out_ / "a.bin");
                  TftpGet(port, "missing.bin", out_ / "m.bin");
              });
    std::vector<std::string> objects;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        objects.push_back(line);
    }
    const auto has = [&](const std::string& pattern) {
        const std::regex re(pattern);
        return std::any_of(objects.begin(), objects.end(),
                           [&](const std::string& o) { return std::regex_search(o, re); });
    };
    EXPECT_TRUE(has(
        R"(^\{"time":"[0-9T:.+-]+","event":"listening","address":"127\.0\.0\.1","port":\d+\}$)"))
        << log;
    EXPECT_NE(log.find(R"(,"event":"root","path":")" + root_.Path() + "\"}\n"), std::string::npos)
        << log;
    EXPECT_TRUE(has(
        R"("event":"ended","peer":"127\.0\.0\.1:\d+","op":"RRQ","file":"a\.bin","mode":"octet","options":\{\},"port":\d+,"id":\d+,"result":"complete","bytes":3000,"blocks":6,"retransmissions":0,"seconds":[0-9.]+\}$)"))
        << log;
    EXPECT_TRUE(has(
        R"("event":"ended",.*"file":"missing\.bin",.*"result":"failed","error":1,"message":"File does not exist\.","bytes":0)"))
        << log;
}

// An upload is logged as done with its last ACK, not after the dally that
// follows (10 s, as tftp-hpa asks no time-out): its seconds are far below that.
TEST_F(DaemonLog, UploadEndsAtItsLastAck) {
    WriteFile(out_ / "up.bin", PatternBytes(1000));
    const std::string log =
        LogOf({"--log-format=json"}, root_, {"\"op\":\"WRQ\"", "\"event\":\"ended\""},
              [&](std::uint16_t port) {
                  const std::string command = "timeout 20 tftp 127.0.0.1 " + std::to_string(port) +
                                              " -m binary -c put " + (out_ / "up.bin") +
                                              " up.bin >/dev/null 2>&1";
                  (void)std::system(command.c_str());
              });
    EXPECT_EQ(ReadFile(root_ / "up.bin"), PatternBytes(1000));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        log, match,
        std::regex(
            R"("event":"ended",.*"op":"WRQ",.*"result":"complete","bytes":1000,.*"seconds":([0-9.]+)\})")))
        << log;
    EXPECT_LT(std::stod(match[1].str()), 3.0) << log;
}

TEST_F(DaemonLog, QuietKeepsOnlyFailures) {
    const std::string log =
        LogOf({"--quiet"}, root_, {"\"missing.bin\" octet: refused"}, [&](std::uint16_t port) {
            TftpGet(port, "a.bin", out_ / "a.bin");
            TftpGet(port, "missing.bin", out_ / "m.bin");
        });
    EXPECT_EQ(ReadFile(out_ / "a.bin"), PatternBytes(3000));
    EXPECT_EQ(log.find("a.bin"), std::string::npos) << log;
    EXPECT_EQ(log.find("stopped listening"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("missing.bin" octet: refused, ERROR 1 File does not exist.)"),
              std::string::npos)
        << log;
}

TEST_F(DaemonLog, HostileNameIsEscaped) {
    // Control bytes that would recolour or rewrite a terminal, quotes, a backslash, a
    // byte above ASCII, and length: 500 bytes in all.
    std::string name = "\x1b[31m\"x\\y\"\r\n\x07\xff";
    name += std::string(500 - name.size(), 'n');
    for (const std::string format : {"text", "json"}) {
        // Both refusals: the transfer's (the file is missing) and the listening port's.
        const std::vector<std::string> ended =
            format == "text"
                ? std::vector<std::string>{"octet: refused, ERROR 1", ": refused, ERROR 2"}
                : std::vector<std::string>{"\"result\":\"failed\"", "\"error\":2"};
        const std::string log =
            LogOf({"--log-format=" + format}, root_, ended, [&](std::uint16_t port) {
                UdpPeer client;
                client.SendTo(port, Request(1, name));
                client.Receive(3s);
                UdpPeer other;
                other.SendTo(port, Request(1, "../" + name));
                other.Receive(3s);
            });
        for (const char ch : log) {
            const auto byte = static_cast<unsigned char>(ch);
            ASSERT_TRUE(ch == '\n' || (byte >= 0x20 && byte < 0x7F))
                << format << ": a raw byte " << static_cast<int>(byte) << " in the log";
        }
        const std::string tail(500 - 14, 'n');
        const std::string escaped = format == "text" ? R"(\x1B[31m\"x\\y\"\x0D\x0A\x07\xFF)" + tail
                                                     : R"(\u001b[31m\"x\\y\"\r\n\u0007\u00ff)";
        // The confined name: blanks and control bytes trimmed from its ends, "\" read as "/".
        const std::string confined = R"([31m\"x/y\"\x0D\x0A\x07\xFF)" + tail;
        if (format == "json") {
            // JSON's own escapes for CR and LF are as good as \u000d.
            const std::string alt = R"(\u001b[31m\"x\\y\"\u000d\u000a\u0007\u00ff)";
            EXPECT_TRUE(log.find(escaped) != std::string::npos ||
                        log.find(alt) != std::string::npos)
                << log;
        } else {
            // The transfer's refusal names the confined file, the listening port's the
            // name as sent.
            EXPECT_NE(log.find("RRQ \"" + confined + "\" octet: refused, ERROR 1"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("RRQ \"../" + escaped + "\": refused, ERROR 2"), std::string::npos)
                << log;
        }
    }
}

// Under systemd's journal (JOURNAL_STREAM naming the file behind standard error) the
// lines carry no time of their own; a JOURNAL_STREAM naming something else changes
// nothing. The daemon runs for a second, then timeout(1) sends SIGTERM.
TEST(DaemonJournal, NoTimestampsWhenStderrIsTheJournal) {
    TempDir root;
    for (const bool matching : {true, false}) {
        DaemonSpawn spawn;
        spawn.stderrIsJournal = matching;
        if (!matching)
            spawn.environment = {"JOURNAL_STREAM=1:2"};
        DaemonProcess daemon(
            {"--port", "0", "--address", "127.0.0.1", "--no-allow-create", "--root", root.Path()},
            spawn);
        ASSERT_NE(daemon.WaitListening("127.0.0.1", 10s), 0) << daemon.Stderr();
        EXPECT_EQ(daemon.Stop(10s), 0);
        const std::string log = daemon.Stderr();
        EXPECT_NE(log.find("stopped listening\n"), std::string::npos) << log;
        const std::regex stamped(R"((^|\n)\d{4}-\d\d-\d\dT)");
        EXPECT_EQ(std::regex_search(log, stamped), !matching) << log;
    }
}

} // namespace
} // namespace velto::test

// The open-file limit under many transfers at once: each holds a socket and a file,
// except that downloads of one file share it. The daemon raises its soft limit to the
// hard one at start, and admits no more transfers than its descriptors can carry:
// beyond them "Server busy", never a "Too many open files" refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include "support/DaemonProcess.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 1000;
constexpr unsigned kServiceSoftLimit = 1024; // what a service gets by default

// What the clients ask for: all of them the same file, or each its own.
enum class Files { Same, OwnEach };

// This process needs a socket per client and some to spare: its soft limit is raised
// for the test and put back after it.
class ManyClients : public ::testing::Test {
protected:
    void SetUp() override {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < 2 * kServiceSoftLimit + 100)
            GTEST_SKIP() << "the hard open-file limit (" << saved_.rlim_max << ") is too low for "
                         << kClients << " clients and the daemon";
        rlimit raised = saved_;
        raised.rlim_cur = raised.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
        content_ = PatternBytes(700, 7); // two blocks: DATA 1 waits for its ACK
        WriteFile(root_ / "f.bin", content_);
        for (int i = 0; i < kClients; ++i)
            WriteFile(root_ / NameOf(i), content_);
    }
    void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &saved_); }

    struct Outcome {
        int served = 0;
        int busy = 0;
        std::vector<std::string> otherErrors;
    };

    // Client i's own file, for downloads that share none.
    static std::string NameOf(int i) { return "f" + std::to_string(i) + ".bin"; }

    // Every client asks at once and holds its transfer open (DATA 1 not acknowledged)
    // until all have their answer (within the daemon's time-out of 60 s); then the served ones
    // finish, checked byte for byte.
    Outcome RunAll(std::uint16_t port, Files files = Files::Same) {
        std::vector<std::unique_ptr<UdpPeer>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(std::make_unique<UdpPeer>());
        Outcome outcome;
        const Bytes firstBlock = DataPacket(1, Bytes(content_.begin(), content_.begin() + 512));
        std::vector<std::pair<UdpPeer*, sockaddr_in>> running;
        // One request after another's answer, so that none is lost from a full receive
        // buffer: the transfers served stay open all the same.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            UdpPeer* client = clients[i].get();
            const Bytes request = Request(1, files == Files::Same ? std::string("f.bin")
                                                                  : NameOf(static_cast<int>(i)));
            sockaddr_in from{};
            // From the daemon: anything from its listening port, or our DATA 1.
            const auto fromDaemon = [&](const Bytes& packet, const sockaddr_in& sender) {
                return ntohs(sender.sin_port) == port || packet == firstBlock;
            };
            std::optional<Bytes> answer = Ask(*client, Loopback(port), request, &from, fromDaemon);
            if (!answer) {
                outcome.otherErrors.push_back("no answer");
                if (outcome.otherErrors.size() >= 3)
                    break;
                continue;
            }
            if (*answer == firstBlock) {
                running.emplace_back(client, from);
            } else if (*answer == ErrorPacket(0, "Server busy, try again later")) {
                ++outcome.busy;
            } else {
                outcome.otherErrors.push_back(std::string(
                    answer->begin() + std::min<std::size_t>(4, answer->size()), answer->end()));
            }
        }
        for (auto& [client, transfer] : running)
            client->SendTo(transfer, AckPacket(1));
        for (auto& [client, transfer] : running) {
            const std::uint16_t transferPort = ntohs(transfer.sin_port);
            const auto fromTransfer = [transferPort](const Bytes&, const sockaddr_in& sender) {
                return ntohs(sender.sin_port) == transferPort;
            };
            std::optional<Bytes> last = ReceiveFrom(*client, 5s, nullptr, fromTransfer);
            if (!last)
                last = Ask(*client, transfer, AckPacket(1), nullptr, fromTransfer);
            if (last == DataPacket(2, Bytes(content_.begin() + 512, content_.end()))) {
                client->SendTo(transfer, AckPacket(2));
                ++outcome.served;
            } else {
                outcome.otherErrors.push_back("instead of block 2: " +
                                              (last ? "opcode " + std::to_string(OpcodeOf(*last)) +
                                                          ", " + std::to_string(last->size()) +
                                                          " bytes"
                                                    : std::string("nothing")));
            }
        }
        return outcome;
    }

    using Sender = UdpPeer::Accept;

    // The first datagram within the limit that the daemon sent, as fromDaemon tells.
    // With 1,000 sockets open for seconds, a few datagrams meant for sockets of tests
    // running beside this one, now closed, land on them: a server's last word to a
    // client that has gone, a request to a port given up. They are passed over.
    std::optional<Bytes> ReceiveFrom(UdpPeer& client, std::chrono::milliseconds limit,
                                     sockaddr_in* from, const Sender& fromDaemon) {
        return client.ReceiveWhere(
            limit,
            [&](const Bytes& packet, const sockaddr_in& sender) {
                if (fromDaemon(packet, sender))
                    return true;
                ++strays_;
                return false;
            },
            from);
    }

    // Sends packet and waits for the daemon's answer; when none comes, sends it once
    // more, as a client does: a datagram lost on a busy machine is no fault of the
    // server's.
    std::optional<Bytes> Ask(UdpPeer& client, const sockaddr_in& to, const Bytes& packet,
                             sockaddr_in* from, const Sender& fromDaemon) {
        for (int send = 0; send < 2; ++send) {
            client.SendTo(to, packet);
            std::optional<Bytes> answer = ReceiveFrom(client, 5s, from, fromDaemon);
            if (answer)
                return answer;
            ++resent_;
        }
        return std::nullopt;
    }

    // Shown with a failure: the packets sent again for want of an answer, and the
    // datagrams passed over.
    int resent_ = 0;
    int strays_ = 0;

    rlimit saved_{};
    TempDir root_;
    Bytes content_;
};

// The daemon's log without the lines of transfers that started: what ended or failed.
std::string EndsAndFailures(const std::string& log) {
    std::string kept;
    std::size_t at = 0;
    while (at < log.size() && kept.size() < 3000) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.find(": started on port") == std::string::npos)
            kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

std::string Describe(const std::vector<std::string>& errors) {
    std::string text = std::to_string(errors.size()) + " other answer(s)";
    for (std::size_t i = 0; i < errors.size() && i < 5; ++i)
        text += "; " + errors[i];
    return text;
}

// A soft limit of 1024 under a higher hard one: the daemon raises it, and all 1,000
// downloads run at once.
TEST_F(ManyClients, ThousandAtOnceUnderServiceSoftLimit) {
    DaemonSpawn spawn;
    spawn.softFileLimit = kServiceSoftLimit;
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root_.Path(),
                          "--no-allow-create", "--timeout", "60"},
                         spawn);
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    ASSERT_NE(port, 0) << daemon.Stderr();
    const Outcome outcome = RunAll(port);
    EXPECT_EQ(outcome.served, kClients)
        << "busy " << outcome.busy << ", " << Describe(outcome.otherErrors);
    EXPECT_EQ(daemon.Stop(30s), 0)
        << "sent again " << resent_ << ", passed over " << strays_ << "\n"
        << EndsAndFailures(daemon.Stderr());
}

// A hard limit of 1024 (too few descriptors for 1,000 transfers): the ones beyond what
// it carries are told the server is busy; none fails for want of a descriptor. The
// event runner's many workers hold descriptors of their own, counted all the same.
// Downloads of one file (a rack booting one image) share it: a descriptor each, so
// nearly twice as many run at once as when each client asks a file of its own.
struct HardLimitCase {
    std::string label;
    Files files;
    int servedAtLeast;
    bool someBusy; // whether the limit must have turned some away
};

class BeyondTheHardLimit : public ManyClients,
                           public ::testing::WithParamInterface<HardLimitCase> {};

TEST_P(BeyondTheHardLimit, ServerBusyAndNoneShortOfADescriptor) {
    const HardLimitCase& c = GetParam();
    DaemonSpawn spawn;
    spawn.hardFileLimit = kServiceSoftLimit;
    DaemonProcess daemon({"--port", "0", "--address", "127.0.0.1", "--root", root_.Path(),
                          "--no-allow-create", "--timeout", "60", "--workers", "32"},
                         spawn);
    const std::uint16_t port = daemon.WaitListening("127.0.0.1", 5s);
    ASSERT_NE(port, 0) << daemon.Stderr();
    const Outcome outcome = RunAll(port, c.files);
    EXPECT_TRUE(outcome.otherErrors.empty()) << Describe(outcome.otherErrors) << " (sent again "
                                             << resent_ << ", passed over " << strays_ << ")";
    EXPECT_GE(outcome.served, c.servedAtLeast);
    if (c.someBusy) {
        EXPECT_GT(outcome.busy, 0);
    }
    EXPECT_EQ(outcome.served + outcome.busy, kClients);
    EXPECT_EQ(daemon.Stop(30s), 0)
        << "sent again " << resent_ << ", passed over " << strays_ << "\n"
        << EndsAndFailures(daemon.Stderr());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BeyondTheHardLimit,
    ::testing::Values(HardLimitCase{"own_file_each", Files::OwnEach, 400, true},
                      HardLimitCase{"one_file_for_all", Files::Same, 900, false}),
    [](const ::testing::TestParamInfo<HardLimitCase>& param) { return param.param.label; });

} // namespace
} // namespace velto::test

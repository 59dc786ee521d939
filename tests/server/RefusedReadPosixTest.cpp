// A read that cannot be served gets its ERROR as the transfer's first and only answer,
// whatever options it asked for: never an OACK first, which boot loaders would answer
// with ACK 0 over and over instead of moving on to their next name.
#include "ServerFixture.h"

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "net/SocketHeaders.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "support/ReadRights.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// A descriptor the test keeps open (and locked) while the request is served.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool LockExclusive(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }

private:
    int fd_ = -1;
};

const Bytes kNotFound = ErrorPacket(1, "File does not exist.");

Bytes CannotOpen(const std::string& path, int err) {
    return ErrorPacket(0, FormatCannotOpen(path, fs::OsErrorText(err)));
}

struct Refusal {
    Bytes error;
    std::string skip; // why the case cannot be shown on this machine; "" when it can
};

struct RefusedReadCase {
    std::string label;
    std::string name; // the name the client asks for
    bool listings;    // SupportDirTxt
    // Sets up what name refers to under the root; gives the ERROR the client must get.
    std::function<Refusal(const TempDir& root, HeldFile& held)> prepare;
};

void PrintTo(const RefusedReadCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<RefusedReadCase> RefusedReadCases() {
    return {
        {"missing file", "missing.bin", true,
         [](const TempDir&, HeldFile&) {
             return Refusal{kNotFound, ""};
         }},
        {"folder", "sub", true,
         [](const TempDir& root, HeldFile&) {
             EXPECT_EQ(::mkdir((root / "sub").c_str(), 0755), 0);
             return Refusal{kNotFound, ""};
         }},
        {"no read permission", "secret.bin", true,
         [](const TempDir& root, HeldFile&) {
             const std::string path = root / "secret.bin";
             WriteFile(path, PatternBytes(100));
             EXPECT_EQ(::chmod(path.c_str(), 0), 0);
             // An open tells, with the rights this thread has in effect.
             if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                 ::close(fd);
                 return Refusal{{}, "this user can read a file of mode 000"};
             }
             return Refusal{CannotOpen(path, EACCES), ""};
         }},
        // Unreadable for root too: a FIFO is no file to serve.
        {"fifo", "pipe.bin", true,
         [](const TempDir& root, HeldFile&) {
             const std::string path = root / "pipe.bin";
             EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             return Refusal{CannotOpen(path, EACCES), ""};
         }},
        {"locked file", "locked.bin", true,
         [](const TempDir& root, HeldFile& held) {
             const std::string path = root / "locked.bin";
             WriteFile(path, PatternBytes(100));
             EXPECT_TRUE(held.LockExclusive(path));
             return Refusal{CannotOpen(path, EWOULDBLOCK), ""};
         }},
        {"dir.txt with listings off", "dir.txt", false,
         [](const TempDir&, HeldFile&) {
             return Refusal{kNotFound, ""};
         }},
        {"dir.txt of a folder without files", "empty/dir.txt", true,
         [](const TempDir& root, HeldFile&) {
             EXPECT_EQ(::mkdir((root / "empty").c_str(), 0755), 0);
             return Refusal{kNotFound, ""};
         }},
    };
}

std::vector<std::pair<std::string, Options>> OptionSets() {
    return {
        {"blksize", {{"blksize", "1024"}}},
        {"timeout", {{"timeout", "3"}}},
        {"tsize", {{"tsize", "0"}}},
        {"all", {{"tsize", "0"}, {"blksize", "1468"}, {"timeout", "2"}}},
    };
}

class RefusedRead : public ServerTest,
                    public ::testing::WithParamInterface<
                        std::tuple<RefusedReadCase, std::pair<std::string, Options>>> {};

TEST_P(RefusedRead, ErrorComesFromTheTransferPortWithNoOAckBeforeIt) {
    const auto& [c, options] = GetParam();
    // Root reads a file of mode 000 unless it gives up the right to pass read rights
    // by; the server's threads started below inherit that.
    const ReadRightsEnforced rights;
    HeldFile held;
    const Refusal refusal = c.prepare(root_, held);
    if (!refusal.skip.empty())
        GTEST_SKIP() << refusal.skip;
    module_->SupportDirTxt = c.listings;
    // The transfer's port is one the system hands out to no bind to port 0: the ACK
    // sent to it below, once it may be closed, reaches no other test's socket.
    module_->PortRangeLow = module_->PortRangeHigh = PortOutsideEphemeralRange();
    Start();

    UdpPeer client;
    client.SendTo(Port(), Request(1, c.name, "octet", options.second));
    sockaddr_in from{};
    const std::optional<Bytes> first = client.ReceivePumping(3s, &from);
    ASSERT_TRUE(first.has_value()) << "no answer";
    EXPECT_NE(ntohs(from.sin_port), Port()) << "the answer must come from a transfer";
    EXPECT_EQ(*first, refusal.error);
    // No DATA follows the ERROR, not even after an ACK 0 from a client that took it
    // for an OACK.
    client.SendTo(from, AckPacket(0));
    EXPECT_FALSE(client.ReceiveData(300ms, true).has_value());
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRead,
                         ::testing::Combine(::testing::ValuesIn(RefusedReadCases()),
                                            ::testing::ValuesIn(OptionSets())),
                         [](const auto& test) {
                             return TestNameOf(std::get<0>(test.param).label + " with " +
                                               std::get<1>(test.param).first);
                         });

} // namespace
} // namespace velto::test

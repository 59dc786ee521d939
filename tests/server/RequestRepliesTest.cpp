// The request handler at the wire: every refusal comes back from the listening port
// with its exact bytes; every accepted request is answered by a transfer from a port
// of its own.
#include "ServerFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "net/SocketHeaders.h"

#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

struct RefusalCase {
    std::string label;
    Bytes packet;
    std::uint16_t code;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

const std::string kIllegal = "Illegal TFTP operation.";
const std::string kDenied = "Access is denied.";
const std::string kBadOption = "Bad option value.";

std::vector<RefusalCase> RefusalCases() {
    using Opts = std::vector<std::pair<std::string, std::string>>;
    return {
        // Not a request: refused only because the sender has no session. (An ERROR is
        // never answered: see ObserverEventsTest.)
        {"ack", AckPacket(1), 4, kIllegal},
        {"data", DataPacket(1, {1, 2, 3}), 4, kIllegal},
        {"oack", Bytes{0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0, '5', '1', '2', 0}, 4, kIllegal},
        {"unknown opcode", Request(9, "a.bin"), 4, kIllegal},
        {"one byte", Bytes{1}, 4, kIllegal},
        {"no mode", Bytes{0, 1, 'a', 0}, 4, kIllegal},
        // An empty name field ends the fields at once: the parser rejects it.
        {"empty name", Request(1, ""), 4, kIllegal},
        {"empty name write", Request(2, ""), 4, kIllegal},
        // Names that are nothing once trimmed, or that leave the root.
        {"spaces only", Request(1, "   "), 2, kDenied},
        {"control bytes only", Request(1, "\t\x01\x1f "), 2, kDenied},
        {"parent", Request(1, "../a.bin"), 2, kDenied},
        {"parent backslash", Request(1, "..\\a.bin"), 2, kDenied},
        {"parent after sub", Request(1, "sub/../../a.bin"), 2, kDenied},
        {"dot", Request(1, "."), 2, kDenied},
        {"trimmed parent", Request(1, "  ../a.bin \t"), 2, kDenied},
        {"write to parent", Request(2, "../evil.bin"), 2, kDenied},
        // The name is judged before the options.
        {"parent with bad blksize", Request(1, "../a.bin", "octet", Opts{{"blksize", "7"}}), 2,
         kDenied},
        // Option ranges.
        {"blksize 7", Request(1, "a.bin", "octet", Opts{{"blksize", "7"}}), 8, kBadOption},
        {"blksize 65465", Request(1, "a.bin", "octet", Opts{{"blksize", "65465"}}), 8, kBadOption},
        {"timeout 0", Request(1, "a.bin", "octet", Opts{{"timeout", "0"}}), 8, kBadOption},
        {"timeout 256", Request(1, "a.bin", "octet", Opts{{"timeout", "256"}}), 8, kBadOption},
        {"write blksize 7", Request(2, "a.bin", "octet", Opts{{"blksize", "7"}}), 8, kBadOption},
        {"both bad", Request(1, "a.bin", "octet", Opts{{"blksize", "7"}, {"timeout", "0"}}), 8,
         kBadOption},
    };
}

class Refusals : public ServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AnsweredFromListeningPortWithExactBytes) {
    const RefusalCase& c = GetParam();
    Start();
    UdpPeer client;
    client.SendTo(Port(), c.packet);
    sockaddr_in from{};
    const std::optional<Bytes> reply = client.ReceivePumping(3s, &from);
    ASSERT_TRUE(reply.has_value()) << "no reply";
    EXPECT_EQ(ntohs(from.sin_port), Port());
    EXPECT_EQ(*reply, ErrorPacket(c.code, c.message));
    // One reply only, and no trace of the request.
    EXPECT_FALSE(client.ReceivePumping(200ms).has_value());
    EXPECT_EQ(module_->SessionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& test) { return TestNameOf(test.param.label); });

struct AcceptCase {
    std::string label;
    Bytes packet;
    std::uint16_t firstOpcode; // what the transfer sends first
};

void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<AcceptCase> AcceptCases() {
    using Opts = std::vector<std::pair<std::string, std::string>>;
    return {
        {"plain name", Request(1, "a.bin"), TFTP_DATA},
        {"leading slash", Request(1, "/a.bin"), TFTP_DATA},
        {"leading backslash", Request(1, "\\a.bin"), TFTP_DATA},
        {"back out of sub", Request(1, "sub/../a.bin"), TFTP_DATA},
        {"double slash", Request(1, "//a.bin"), TFTP_DATA},
        {"trimmed", Request(1, " \ta.bin  "), TFTP_DATA},
        {"netascii mode", Request(1, "a.bin", "netascii"), TFTP_DATA},
        {"any mode word", Request(1, "a.bin", "whatever"), TFTP_DATA},
        {"missing file", Request(1, "missing.bin"), TFTP_ERROR},
        {"blksize 8", Request(1, "a.bin", "octet", Opts{{"blksize", "8"}}), TFTP_OACK},
        {"blksize 65464", Request(1, "a.bin", "octet", Opts{{"blksize", "65464"}}), TFTP_OACK},
        {"timeout 1", Request(1, "a.bin", "octet", Opts{{"timeout", "1"}}), TFTP_OACK},
        {"timeout 255", Request(1, "a.bin", "octet", Opts{{"timeout", "255"}}), TFTP_OACK},
        {"tsize -5", Request(1, "missing.bin", "octet", Opts{{"tsize", "-5"}}), TFTP_ERROR},
        // The number the parser reads from the start of the value is what counts.
        {"blksize with tail", Request(1, "a.bin", "octet", Opts{{"blksize", "512x"}}), TFTP_OACK},
        {"write", Request(2, "new.bin"), TFTP_ACK},
    };
}

class Acceptances : public ServerTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Acceptances, AnsweredByTransferFromItsOwnPort) {
    const AcceptCase& c = GetParam();
    WriteFile(root_ / "a.bin", PatternBytes(100));
    Start();
    UdpPeer client;
    sockaddr_in from{};
    const std::optional<Bytes> answer = AskTransfer(client, c.packet, &from);
    ASSERT_TRUE(answer.has_value()) << "no answer from a transfer";
    EXPECT_NE(ntohs(from.sin_port), Port());
    EXPECT_EQ(OpcodeOf(*answer), c.firstOpcode);
    // End the transfer at once.
    client.SendTo(from, ErrorPacket(0, "done"));
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Table, Acceptances, ::testing::ValuesIn(AcceptCases()),
                         [](const auto& test) { return TestNameOf(test.param.label); });

TEST_F(ServerTest, ServesTheFileUnderTheRoot) {
    const Bytes content = PatternBytes(700);
    WriteFile(root_ / "b.bin", content);
    Start();
    UdpPeer client;
    client.SendTo(Port(), Request(1, "\\b.bin"));
    sockaddr_in from{};
    Bytes received;
    for (std::uint16_t block = 1;; ++block) {
        const std::optional<Bytes> data = ReceiveFromTransfer(client, 3s, &from);
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(*data,
                  DataPacket(block, Bytes(content.begin() + (block - 1) * 512,
                                          content.begin() +
                                              std::min<std::size_t>(content.size(), block * 512))));
        received.insert(received.end(), data->begin() + 4, data->end());
        client.SendTo(from, AckPacket(block));
        if (data->size() < 516)
            break;
    }
    EXPECT_EQ(received, content);
    EXPECT_TRUE(WaitFor([&] { return module_->SessionCount() == 0; }, 3s));
}

} // namespace
} // namespace velto::test

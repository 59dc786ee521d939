// The size probe of UEFI boot firmware against a listening server that answers
// "tsize": a read with tsize 0, the OACK with the size, the client's ERROR 8, then
// the real request from a new port. The probe ends without a single repeat.
#include "ServerFixture.h"

#include <string>
#include <utility>
#include <vector>

#include "net/SocketHeaders.h"

#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Opts = std::vector<std::pair<std::string, std::string>>;

class TsizeServer : public ServerTest {};

TEST_F(TsizeServer, ProbeThenRealRequestLikeBootFirmware) {
    module_->AnswerTsize = true;
    const Bytes content = PatternBytes(3000);
    WriteFile(root_ / "boot.efi", content);
    Start();

    UdpPeer probe;
    probe.SendTo(Port(),
                 Request(1, "boot.efi", "octet", Opts{{"tsize", "0"}, {"blksize", "1468"}}));
    sockaddr_in from{};
    EXPECT_EQ(ReceiveFromTransfer(probe, 3s, &from),
              OAckPacket({{"blksize", "1468"}, {"tsize", "3000"}}));
    probe.SendTo(ntohs(from.sin_port), ErrorPacket(8, "tsize only"));
    // With a one-second time-out and one try, a repeat of the OACK would come within
    // a second; nothing at all may come.
    EXPECT_FALSE(ReceiveFromTransfer(probe, 1500ms));
    EXPECT_TRUE(WaitFor([&] { return !module_->HasSessions(); }, 2s));

    UdpPeer real;
    real.SendTo(Port(), Request(1, "boot.efi", "octet", Opts{{"blksize", "1468"}, {"tsize", "0"}}));
    EXPECT_EQ(ReceiveFromTransfer(real, 3s, &from),
              OAckPacket({{"blksize", "1468"}, {"tsize", "3000"}}));
    const std::uint16_t transferPort = ntohs(from.sin_port);
    real.SendTo(transferPort, AckPacket(0));
    Bytes received;
    for (std::uint16_t block = 1;; ++block) {
        const std::optional<Bytes> data = ReceiveFromTransfer(real, 3s);
        ASSERT_TRUE(data);
        ASSERT_EQ(OpcodeOf(*data), TFTP_DATA);
        received.insert(received.end(), data->begin() + 4, data->end());
        real.SendTo(transferPort, AckPacket(block));
        if (data->size() < 1468 + 4)
            break;
    }
    EXPECT_EQ(received, content);
}

TEST_F(TsizeServer, SwitchedOffTheRequestIsAnsweredAsBefore) {
    const Bytes content = PatternBytes(100);
    WriteFile(root_ / "a.bin", content);
    Start();
    UdpPeer client;
    client.SendTo(Port(), Request(1, "a.bin", "octet", Opts{{"tsize", "0"}}));
    const std::optional<Bytes> first = ReceiveFromTransfer(client, 3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, DataPacket(1, content));
}

} // namespace
} // namespace velto::test

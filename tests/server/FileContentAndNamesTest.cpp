// Whole transfers through the module over loopback, checked byte for byte: content
// that a text-mode file would change (CR LF, the 0x1A end-of-file mark, a NUL) goes
// both ways unchanged, a name outside ASCII is served, stored and listed as its UTF-8
// bytes, and a file beyond 32 bits of size reports its real size in tsize.
#include "ServerFixture.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/SocketHeaders.h"
#include "support/SparseFile.h"
#include "tftp/TftpTypes.h"

namespace velto::test {
namespace {

using Opts = std::vector<std::pair<std::string, std::string>>;

// Bytes a text-mode file would change or end early on, spread over several blocks.
Bytes TextTrapBytes() {
    Bytes content;
    const Bytes traps = {'\r', '\n', 0x1A, '\n', '\r', 0x00, 0x1A, 0x1A, '\r', '\r', '\n'};
    for (int round = 0; round < 150; ++round) {
        content.insert(content.end(), traps.begin(), traps.end());
        content.push_back(static_cast<std::uint8_t>(round));
    }
    return content; // 1800 bytes: three full blocks and a short one
}

class FileContentAndNames : public ServerTest {
protected:
    // Reads name with 512-byte blocks, acknowledging each one.
    Bytes Download(const std::string& name) {
        UdpPeer client;
        sockaddr_in from{};
        std::optional<Bytes> data = AskTransfer(client, Request(1, name), &from);
        Bytes received;
        for (std::uint16_t block = 1; data && OpcodeOf(*data) == TFTP_DATA; ++block) {
            received.insert(received.end(), data->begin() + 4, data->end());
            client.SendTo(ntohs(from.sin_port), AckPacket(block));
            if (data->size() < 512 + 4)
                return received;
            data = ReceiveFromTransfer(client, 3s);
        }
        ADD_FAILURE() << "the download of " << name << " did not end with a short block";
        return received;
    }

    // Writes content as name with 512-byte blocks; true once the last block is acked.
    bool Upload(const std::string& name, const Bytes& content) {
        UdpPeer client;
        sockaddr_in from{};
        if (AskTransfer(client, Request(2, name), &from) != AckPacket(0))
            return false;
        const std::uint16_t port = ntohs(from.sin_port);
        for (std::size_t offset = 0, block = 1;; offset += 512, ++block) {
            const std::size_t size = std::min<std::size_t>(512, content.size() - offset);
            const Bytes part(content.begin() + offset, content.begin() + offset + size);
            client.SendTo(port, DataPacket(static_cast<std::uint16_t>(block), part));
            if (ReceiveFromTransfer(client, 3s) != AckPacket(static_cast<std::uint16_t>(block)))
                return false;
            if (size < 512)
                return WaitFor([&] { return !module_->HasSessions(); }, 3s);
        }
    }
};

TEST_F(FileContentAndNames, BinaryContentGoesBothWaysByteForByte) {
    module_->AllowCreate = true;
    const Bytes content = TextTrapBytes();
    WriteFile(root_ / "traps.bin", content);
    Start();
    EXPECT_EQ(Download("traps.bin"), content);
    ASSERT_TRUE(Upload("stored.bin", content));
    EXPECT_EQ(ReadFile(root_ / "stored.bin"), content);
}

TEST_F(FileContentAndNames, NonAsciiNamesAreServedStoredAndListed) {
    module_->AllowCreate = true;
    module_->SupportDirTxt = true;
    const std::string served = "caf\xC3\xA9.txt";              // café.txt
    const std::string stored = "\xE6\x97\xA5\xE6\x9C\xAC.bin"; // 日本.bin
    WriteFile(root_ / served, ToBytes("menu"));
    Start();
    EXPECT_EQ(Download(served), ToBytes("menu"));
    ASSERT_TRUE(Upload(stored, ToBytes("uploaded")));
    EXPECT_EQ(ReadFile(root_ / stored), ToBytes("uploaded"));
    const Bytes listing = Download("dir.txt");
    const std::string text(listing.begin(), listing.end());
    EXPECT_NE(text.find(served + "\t4\t"), std::string::npos) << text;
    EXPECT_NE(text.find(stored + "\t8\t"), std::string::npos) << text;
}

TEST_F(FileContentAndNames, TsizeOfA3GiBFileIsItsFullSize) {
    module_->AnswerTsize = true;
    ASSERT_TRUE(MakeSparseFile(root_ / "big.iso", 3ULL << 30));
    Start();
    UdpPeer client;
    sockaddr_in from{};
    EXPECT_EQ(AskTransfer(client, Request(1, "big.iso", "octet", Opts{{"tsize", "0"}}), &from),
              OAckPacket({{"tsize", "3221225472"}}));
    client.SendTo(ntohs(from.sin_port), ErrorPacket(8, "size only"));
    EXPECT_TRUE(WaitFor([&] { return !module_->HasSessions(); }, 3s));
}

} // namespace
} // namespace velto::test

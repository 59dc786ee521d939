// An upload with overwriting off meets a file that appears between its check for the
// file and the file's creation: that file is never emptied.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "TransferHarness.h"

namespace velto::test {
namespace {

constexpr int kRounds = 400;

TEST(CreateRace, FileAppearingBeforeCreationIsNotEmptied) {
    TempDir dir;
    const std::string target = dir / "up.bin";
    const std::string witness = dir / "witness.bin";
    const Bytes kept = PatternBytes(64, 3);
    WriteFile(witness, kept);
    // The target keeps appearing and going as a second name of the witness: a file
    // the upload empties through that name shows in the witness.
    std::atomic<bool> racing{true};
    std::thread racer([&] {
        while (racing) {
            ::link(witness.c_str(), target.c_str());
            ::unlink(target.c_str());
        }
    });
    UdpPeer client;
    int round = 0;
    for (; round < kRounds && ReadFile(witness) == kept; ++round) {
        RunningTransfer upload({.IsRead = false, .FileName = target, .BlockRetries = 1},
                               Loopback(client.Port()));
        const std::optional<Bytes> answer = NextFrom(client, upload.Port());
        ASSERT_TRUE(answer.has_value());
        if (*answer == AckPacket(0))
            client.SendTo(upload.Port(), ErrorPacket(0, "enough"));
        else
            EXPECT_EQ(*answer, ErrorPacket(6, "File exists, overwrite prohibited."));
        EXPECT_TRUE(upload.WaitDone(3s));
    }
    racing = false;
    racer.join();
    EXPECT_EQ(ReadFile(witness), kept) << "emptied in round " << round;
}

} // namespace
} // namespace velto::test

// The file source of the read flow: whole blocks, 0 at the end, and -1 for a read
// that fails, also when part of the block had been read before it failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tftp/TftpTransfer.h"

namespace velto::test {
namespace {

TEST(FileSource, ReadsWholeBlocksThenZero) {
    TempDir dir;
    WriteFile(dir / "f.bin", PatternBytes(700));
    int err = 0;
    const std::unique_ptr<TTransferSource> source =
        MakeFileSource(fs::OpenShared(dir / "f.bin", err));
    std::vector<std::uint8_t> block(512);
    EXPECT_EQ(source->Read(block.data(), block.size()), 512);
    EXPECT_EQ(source->Read(block.data(), block.size()), 188);
    EXPECT_EQ(source->Read(block.data(), block.size()), 0);
}

// A descriptor whose first read gives part of a block and whose next read fails: a
// non-blocking pipe holding fewer bytes than a block, its writer still open.
TEST(FileSource, ReadFailingPartWayThroughBlockIsAnError) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    fs::File writer(ends[1]);
    const std::vector<std::uint8_t> part(100, 0x5A);
    ASSERT_EQ(writer.Write(part.data(), part.size()), 100);
    const std::unique_ptr<TTransferSource> source = MakeFileSource(fs::File(ends[0]));
    std::vector<std::uint8_t> block(512);
    EXPECT_EQ(source->Read(block.data(), block.size()), -1);
    EXPECT_EQ(source->Error(), EAGAIN);
}

// The file is read ahead in pieces: a read that fails on a later piece fails the block
// that needs it, though the blocks before it were served.
TEST(FileSource, ReadFailingInALaterPieceFailsTheBlockThatNeedsIt) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    fs::File writer(ends[1]);
    const std::vector<std::uint8_t> bytes = PatternBytes(40000);
    ASSERT_EQ(writer.Write(bytes.data(), bytes.size()), 40000);
    const std::unique_ptr<TTransferSource> source = MakeFileSource(fs::File(ends[0]));
    std::vector<std::uint8_t> block(512);
    long n = 0;
    std::size_t served = 0;
    while ((n = source->Read(block.data(), block.size())) == 512) {
        ASSERT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()),
                  std::vector<std::uint8_t>(bytes.begin() + served, bytes.begin() + served + 512));
        served += 512;
        ASSERT_LT(served, bytes.size());
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(source->Error(), EAGAIN);
    EXPECT_GT(served, 0u);
}

} // namespace
} // namespace velto::test

// The file source served block by block, for files of every shape against every kind
// of block size: the blocks put together are the file, only the last is short (empty
// when the file is a whole number of blocks), and nothing follows it. The source reads
// the file ahead in pieces, so blocks that straddle them or end a file inside one are
// the cases that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tftp/TftpTransfer.h"

namespace velto::test {
namespace {

struct TSourceCase {
    std::size_t FileSize;
    std::size_t BlockSize;
};

// A source over a file of content, in a folder that lasts as long as the test.
class SourceFile {
protected:
    std::unique_ptr<TTransferSource> SourceOver(const std::vector<std::uint8_t>& content) {
        WriteFile(dir_ / "f.bin", content);
        int err = 0;
        return MakeFileSource(fs::OpenShared(dir_ / "f.bin", err));
    }

    TempDir dir_;
};

class FileSourceBlocks : public ::testing::TestWithParam<TSourceCase>, protected SourceFile {};
class FileSourceKinds : public ::testing::Test, protected SourceFile {};

TEST_P(FileSourceBlocks, PutTogetherAreTheFile) {
    const TSourceCase c = GetParam();
    const std::vector<std::uint8_t> content = PatternBytes(c.FileSize);
    const std::unique_ptr<TTransferSource> source = SourceOver(content);
    ASSERT_TRUE(source);

    std::vector<std::uint8_t> served;
    std::vector<std::uint8_t> block(c.BlockSize);
    for (;;) {
        const long n = source->Read(block.data(), block.size());
        ASSERT_GE(n, 0);
        served.insert(served.end(), block.begin(), block.begin() + n);
        if (static_cast<std::size_t>(n) < c.BlockSize)
            break;
        ASSERT_LE(served.size(), c.FileSize) << "a full block past the end";
    }
    EXPECT_EQ(served, content);
    EXPECT_EQ(source->Read(block.data(), block.size()), 0);
}

// The same blocks in the source's own buffer, as a lock-step download sends them: each
// with its packet's head written in front, which must touch no byte of any block.
TEST_P(FileSourceBlocks, InPlaceWithTheirHeadsAreTheFile) {
    const TSourceCase c = GetParam();
    const std::vector<std::uint8_t> content = PatternBytes(c.FileSize);
    const std::unique_ptr<TTransferSource> source = SourceOver(content);
    ASSERT_TRUE(source);

    std::vector<std::uint8_t> served;
    for (std::uint8_t mark = 0;; ++mark) {
        long n = -1;
        std::uint8_t* block = source->ReadWithHead(c.BlockSize, n);
        ASSERT_GE(n, 0);
        ASSERT_NE(block, nullptr);
        std::fill(block - TTransferSource::kHead, block, mark);
        served.insert(served.end(), block, block + n);
        if (static_cast<std::size_t>(n) < c.BlockSize)
            break;
        ASSERT_LE(served.size(), c.FileSize) << "a full block past the end";
    }
    EXPECT_EQ(served, content);
    long n = -1;
    source->ReadWithHead(c.BlockSize, n);
    EXPECT_EQ(n, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSourceBlocks,
    ::testing::Values(TSourceCase{0, 512}, TSourceCase{1, 512}, TSourceCase{511, 512},
                      TSourceCase{512, 512}, TSourceCase{513, 512}, TSourceCase{32768, 512},
                      TSourceCase{32769, 512}, TSourceCase{16384, 512}, TSourceCase{16385, 512},
                      TSourceCase{200000, 512}, TSourceCase{65536, 8}, TSourceCase{100001, 1468},
                      TSourceCase{32 * 1468, 1468}, TSourceCase{22 * 1468, 1468},
                      TSourceCase{11 * 1468, 1468}, TSourceCase{11 * 1468 + 1, 1468},
                      TSourceCase{50000, 8192}, TSourceCase{50000, 8193}, TSourceCase{50000, 16384},
                      TSourceCase{50000, 16385}, TSourceCase{200000, 65464},
                      TSourceCase{65464, 65464}),
    [](const ::testing::TestParamInfo<TSourceCase>& param) {
        return std::to_string(param.param.FileSize) + "_bytes_by_" +
               std::to_string(param.param.BlockSize);
    });

// Blocks read ahead and not served are given back to a read of another kind: a few
// in place, then the rest as one scattered read, then blocks of another size.
TEST_F(FileSourceKinds, ReadsOfAnotherKindTakeUpWhereServingStopped) {
    const std::vector<std::uint8_t> content = PatternBytes(40000);
    const std::unique_ptr<TTransferSource> source = SourceOver(content);
    ASSERT_TRUE(source);
    std::vector<std::uint8_t> served;
    for (int i = 0; i < 3; ++i) {
        long n = -1;
        const std::uint8_t* block = source->ReadWithHead(512, n);
        ASSERT_EQ(n, 512);
        served.insert(served.end(), block, block + n);
    }
    std::vector<std::uint8_t> window(4 * 1000);
    TBufferPart parts[4];
    for (int k = 0; k < 4; ++k)
        parts[k] = TBufferPart{window.data() + k * 1000, 1000};
    ASSERT_EQ(source->ReadScattered(parts, 4), 4000);
    served.insert(served.end(), window.begin(), window.end());
    for (;;) {
        long n = -1;
        const std::uint8_t* block = source->ReadWithHead(1468, n);
        ASSERT_GE(n, 0);
        served.insert(served.end(), block, block + n);
        if (n < 1468)
            break;
    }
    EXPECT_EQ(served, content);
}

} // namespace
} // namespace velto::test

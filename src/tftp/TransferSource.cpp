#include "tftp/TransferSource.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace velto {

namespace {

// Lock-step blocks are taken from the file in pieces of about this size, so that a
// block costs a send and a receive and only every so many blocks a read.
constexpr std::size_t kReadAheadBytes = 16 * 1024;
// At most this many blocks in a piece: the parts of one scattered read.
constexpr std::size_t kMaxPieceBlocks = 256;

// The served file, held open with a shared lock until the transfer ends. Other
// downloads of the same file may share it: every read names its place.
class TFileSource : public TTransferSource {
public:
    explicit TFileSource(std::shared_ptr<const fs::File> file)
        : file_(std::move(file)), size_(file_->RegularFileSize()) {}

    std::int64_t Size() const override { return size_; }

    long Read(std::uint8_t* buffer, std::size_t size) override {
        long got = 0;
        const std::uint8_t* block = ReadWithHead(size, got);
        if (got > 0)
            std::memcpy(buffer, block, static_cast<std::size_t>(got));
        return got;
    }

    std::uint8_t* ReadWithHead(std::size_t size, long& got) override {
        if (size * 2 > kReadAheadBytes) {
            Rewind();
            ahead_.resize(kHead + size);
            got = Advance(fs::ReadFullyAt(*file_, ahead_.data() + kHead, size, offset_, error_));
            return ahead_.data() + kHead;
        }
        if (stride_ != kHead + size) {
            Rewind();
            stride_ = kHead + size;
        }
        if (next_ == blocks_ && !ended_ && !failed_)
            Refill(size);
        if (failed_) {
            got = -1;
            return nullptr;
        }
        if (next_ == blocks_) {
            // The end: an empty block, its head's room still there.
            got = 0;
            ahead_.resize(std::max(ahead_.size(), kHead));
            return ahead_.data() + kHead;
        }
        std::uint8_t* block = ahead_.data() + next_ * stride_ + kHead;
        got = static_cast<long>(next_ + 1 == blocks_ ? lastLength_ : size);
        ++next_;
        return block;
    }

    // A window's blocks in one read.
    long ReadScattered(TBufferPart* parts, int count) override {
        Rewind();
        return Advance(fs::ReadScatteredAt(*file_, parts, count, offset_, error_));
    }

    int Error() const override { return error_; }

private:
    long Advance(long n) {
        if (n > 0)
            offset_ += static_cast<std::uint64_t>(n);
        return n;
    }

    // The next piece: a whole number of blocks, each read into its place behind its
    // head's room in one scattered read.
    void Refill(std::size_t blockSize) {
        const std::size_t count =
            std::clamp<std::size_t>(kReadAheadBytes / blockSize, 1, kMaxPieceBlocks);
        ahead_.resize(count * stride_);
        parts_.resize(count);
        for (std::size_t k = 0; k < count; ++k)
            parts_[k] = TBufferPart{ahead_.data() + k * stride_ + kHead, blockSize};
        next_ = 0;
        blocks_ = 0;
        const long n = Advance(
            fs::ReadScatteredAt(*file_, parts_.data(), static_cast<int>(count), offset_, error_));
        failed_ = n < 0;
        if (failed_)
            return;
        const auto bytes = static_cast<std::size_t>(n);
        blocks_ = (bytes + blockSize - 1) / blockSize;
        lastLength_ = bytes - (blocks_ > 0 ? (blocks_ - 1) * blockSize : 0);
        ended_ = bytes < count * blockSize;
    }

    // Gives the file back what was read ahead and not served, for a read of another
    // kind or size.
    void Rewind() {
        if (failed_ || next_ == blocks_) {
            next_ = blocks_ = 0;
            return;
        }
        const std::size_t blockSize = stride_ - kHead;
        offset_ -= (blocks_ - 1 - next_) * blockSize + lastLength_;
        next_ = blocks_ = 0;
        ended_ = false;
    }

    std::shared_ptr<const fs::File> file_;
    std::int64_t size_ = -1;
    // Where the next read from the file begins.
    std::uint64_t offset_ = 0;
    int error_ = 0;
    // The piece read ahead: blocks_ blocks, stride_ bytes apart, each behind the room
    // for its head; the last one lastLength_ bytes long. next_ is the next to serve.
    std::vector<std::uint8_t> ahead_;
    std::vector<TBufferPart> parts_;
    std::size_t stride_ = 0;
    std::size_t blocks_ = 0;
    std::size_t next_ = 0;
    std::size_t lastLength_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace

std::uint8_t* TTransferSource::ReadWithHead(std::size_t size, long& got) {
    headed_.resize(kHead + size);
    got = Read(headed_.data() + kHead, size);
    return headed_.data() + kHead;
}

long TTransferSource::ReadScattered(TBufferPart* parts, int count) {
    long total = 0;
    for (int k = 0; k < count; ++k) {
        const long n = Read(static_cast<std::uint8_t*>(parts[k].Data), parts[k].Length);
        // A failure after some bytes is still a failure: a short result means the end.
        if (n < 0)
            return -1;
        total += n;
        if (static_cast<std::size_t>(n) < parts[k].Length)
            break;
    }
    return total;
}

std::unique_ptr<TTransferSource> MakeFileSource(fs::File file) {
    // The file is read once from start to end; let the kernel read ahead.
    file.AdviseSequential();
    return MakeFileSource(std::make_shared<const fs::File>(std::move(file)));
}

std::unique_ptr<TTransferSource> MakeFileSource(std::shared_ptr<const fs::File> file) {
    return std::make_unique<TFileSource>(std::move(file));
}

} // namespace velto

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

// The served file, held open with a shared lock until the transfer ends. Other
// downloads of the same file may share it: every read names its place.
class TFileSource : public TTransferSource {
public:
    explicit TFileSource(std::shared_ptr<const fs::File> file)
        : file_(std::move(file)), size_(file_->RegularFileSize()) {}

    std::int64_t Size() const override { return size_; }

    // A failure after part of a piece is still a failure: a short block would tell
    // the client that the file ends here.
    long Read(std::uint8_t* buffer, std::size_t size) override {
        if (next_ == ahead_.size() && size * 2 > kReadAheadBytes)
            return Advance(fs::ReadFullyAt(*file_, buffer, size, offset_, error_));
        std::size_t done = 0;
        while (done < size) {
            if (next_ == ahead_.size() && (ended_ || !Refill(size) || ahead_.empty()))
                break;
            const std::size_t n = std::min(size - done, ahead_.size() - next_);
            std::memcpy(buffer + done, ahead_.data() + next_, n);
            next_ += n;
            done += n;
        }
        return failed_ ? -1 : static_cast<long>(done);
    }

    // A window's blocks in one read.
    long ReadScattered(TBufferPart* parts, int count) override {
        return Advance(fs::ReadScatteredAt(*file_, parts, count, offset_, error_));
    }

    int Error() const override { return error_; }

private:
    long Advance(long n) {
        if (n > 0)
            offset_ += static_cast<std::uint64_t>(n);
        return n;
    }

    // The next piece, a whole number of blocks: false once a read failed.
    bool Refill(std::size_t blockSize) {
        const std::size_t piece = blockSize * std::max<std::size_t>(1, kReadAheadBytes / blockSize);
        ahead_.resize(piece);
        next_ = 0;
        const long n = Advance(fs::ReadFullyAt(*file_, ahead_.data(), piece, offset_, error_));
        failed_ = n < 0;
        ahead_.resize(failed_ ? 0 : static_cast<std::size_t>(n));
        ended_ = failed_ || static_cast<std::size_t>(n) < piece;
        return !failed_;
    }

    std::shared_ptr<const fs::File> file_;
    std::int64_t size_ = -1;
    // Where the next read from the file begins.
    std::uint64_t offset_ = 0;
    int error_ = 0;
    // Bytes read from the file and not yet served: ahead_[next_..].
    std::vector<std::uint8_t> ahead_;
    std::size_t next_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace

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

#include "tftp/TransferSource.h"

#include <utility>

namespace velto {

namespace {

// The served file, held open with a shared lock until the transfer ends.
class TFileSource : public TTransferSource {
public:
    explicit TFileSource(fs::File file) : file_(std::move(file)) {
        // The file is read once from start to end; let the kernel read ahead.
        file_.AdviseSequential();
        size_ = file_.RegularFileSize();
    }

    std::int64_t Size() const override { return size_; }

    // A failure after part of the block is still a failure: a short block would tell
    // the client that the file ends here.
    long Read(std::uint8_t* buffer, std::size_t size) override {
        return file_.ReadFully(buffer, size);
    }

    // A window's blocks in one read.
    long ReadScattered(TBufferPart* parts, int count) override {
        return file_.ReadScattered(parts, count);
    }

    int Error() const override { return file_.Error(); }

private:
    fs::File file_;
    std::int64_t size_ = -1;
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
    return std::make_unique<TFileSource>(std::move(file));
}

} // namespace velto

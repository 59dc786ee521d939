// The read flow: a file (or the "dir.txt" listing) served block by block in
// lock-step with the client's ACKs.
#include "tftp/TftpTransfer.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"
#include "platform/OsError.h"
#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"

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

bool IsDirTxt(const std::string& name) {
    return text::EqualsIgnoringAsciiCase(name, "dir.txt");
}

} // namespace

std::unique_ptr<TTransferSource> MakeFileSource(fs::File file) {
    return std::make_unique<TFileSource>(std::move(file));
}

void TTFtpTransferObj::SendFile() {
    BlockRetries = std::clamp(BlockRetries, 1, 10);

    // Everything that can refuse the read is checked before any OACK goes out, so that
    // the OACK means "this will be served": boot loaders (pxelinux, for one) take no
    // ERROR that follows an OACK and keep repeating ACK 0 instead.
    std::unique_ptr<TTransferSource> source = OpenForRead();
    if (!source)
        return;
    if (AnswerTsize && AskedTsize && source->Size() >= 0)
        oackTsize_ = static_cast<std::uint64_t>(source->Size());

    Window = GrantWindowSize(WindowSize, WindowSizeMax,
                             BlockSize == -1 ? TFTP_DEFAULT_BLKSIZE : BlockSize);
    if (BlockSize == -1 && Timeout == -1 && !oackTsize_ && Window == 0) {
        BlockSize = TFTP_DEFAULT_BLKSIZE;
        Timeout = RxWaitTimeSec;
    } else {
        const auto oackBlockSize = static_cast<std::uint16_t>(BlockSize == -1 ? 0 : BlockSize);
        const auto oackTimeout = static_cast<std::uint16_t>(Timeout == -1 ? 0 : Timeout);
        if (BlockSize == -1)
            BlockSize = TFTP_DEFAULT_BLKSIZE;
        if (Timeout == -1)
            Timeout = RxWaitTimeSec;
        if (!OAckAndWaitAck(oackBlockSize, oackTimeout, Timeout))
            return;
    }

    if (BlockSize < TFTP_MIN_BLKSIZE || BlockSize > TFTP_MAX_BLKSIZE) {
        SendError(TFTP_ERR_OPTION_REFUSED, tftpmsg::InvalidBlockSize);
        return;
    }

    Progress->Total.store(source->Size(), std::memory_order_relaxed);
    Started();
    if (Window > 1) {
        SendFileWindowed(std::move(source));
        return;
    }

    // One buffer for the whole transfer: the DATA head in front, then one block.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(BlockSize) + 1024);
    std::uint16_t block = 1;
    for (;;) {
        const long n = source->Read(buffer.data() + 4, static_cast<std::size_t>(BlockSize));
        if (n < 0) {
            // A short DATA packet would pass for the end of the file; say what failed.
            SendError(TFTP_ERR_UNDEFINED, oserror::Text(source->Error()));
            return;
        }
        const bool sent = SendDataAndWaitAck(block, buffer.data(), static_cast<int>(n) + 4,
                                             BlockRetries, Timeout);
        if (sent)
            ++block; // 65535 wraps to 0
        if (!sent)
            return;
        Progress->AddBlock(static_cast<std::uint64_t>(n));
        if (n < BlockSize) {
            // The client has the whole file: its session can end before this thread
            // has, so that its next request from the same port is served at once.
            // The file (and its shared lock) goes first: that request may be an
            // upload of the same file.
            source.reset();
            ClientDoneAt = Socket->LastArrival();
            Completed();
            return;
        }
    }
}

std::unique_ptr<TTransferSource> TTFtpTransferObj::OpenForRead() {
    if (FileName.empty()) {
        SendError(TFTP_ERR_FILE_NOT_FOUND, tftpmsg::InvalidFileName);
        return nullptr;
    }
    // Decided on the name alone, before any look at the disk: while listings are on,
    // a real file called "dir.txt" is never served.
    if (SupportDirTxt && IsDirTxt(fs::ExtractFileName(FileName))) {
        std::unique_ptr<TTransferSource> listing = BuildDirListing();
        if (!listing)
            SendError(TFTP_ERR_FILE_NOT_FOUND, tftpmsg::FileNotFound);
        return listing;
    }
    if (!fs::FileExists(FileName)) {
        SendError(TFTP_ERR_FILE_NOT_FOUND, tftpmsg::FileNotFound);
        return nullptr;
    }
    int err = 0;
    fs::File file = fs::OpenShared(FileName, err);
    if (!file.IsOpen()) {
        SendError(TFTP_ERR_UNDEFINED, FormatCannotOpen(FileName, fs::OsErrorText(err)));
        return nullptr;
    }
    return MakeFileSource(std::move(file));
}

bool TTFtpTransferObj::SendDataAndWaitAck(std::uint16_t block, std::uint8_t* buffer,
                                          int packetLength, int tries, int waitSec) {
    WriteDataHeader(buffer, block);
    tries = std::max(tries, 1);
    bool acked = false;
    for (int i = 0; i < tries && !acked && !Halted(); ++i) {
        if (i > 0)
            Progress->AddRetransmission();
        if (SendPacket(buffer, packetLength, 2))
            acked = WaitAck(block, waitSec);
    }
    return acked;
}

bool TTFtpTransferObj::OAckAndWaitAck(std::uint16_t blockSize, std::uint16_t timeout, int waitSec) {
    const int tries = std::max(BlockRetries, 1);
    bool acked = false;
    for (int i = 0; i < tries && !acked && !Halted(); ++i) {
        if (i > 0)
            Progress->AddRetransmission();
        if (SendOAck(blockSize, timeout, waitSec))
            acked = WaitAck(0, waitSec);
    }
    if (!acked)
        NoteSizeProbe();
    return acked;
}

} // namespace velto

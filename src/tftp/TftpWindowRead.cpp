// The read flow with a window of blocks (RFC 7440): a whole window goes out in one
// batch, then the transfer waits for the ACK of its last block, or of an earlier one
// (the client saw a gap), and goes on from the block after it. The file is read one
// window ahead while the client works, into a ring taken once per transfer.
#include "tftp/TftpTransfer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/OsError.h"
#include "tftp/TftpTypes.h"

namespace velto {

namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Blocks by index from 0 (block number index + 1, wrapping after 65535). Slot
// index % slots holds the whole DATA packet of a block, head in front, so that a
// packet is sent from where it was read. Two windows of slots: the one in flight and
// the next, read ahead.
class TWindowRing {
public:
    TWindowRing(std::int32_t blockSize, std::int32_t window)
        : blockSize_(static_cast<std::size_t>(blockSize)),
          slotSize_(static_cast<std::size_t>(blockSize) + 4),
          slots_(2 * static_cast<std::size_t>(window)), bytes_(slotSize_ * slots_),
          lengths_(slots_), parts_(slots_) {}

    const std::uint8_t* Packet(std::uint64_t i) const { return bytes_.data() + Offset(i); }
    std::size_t PacketLength(std::uint64_t i) const { return lengths_[i % slots_] + 4; }
    // One past the last block read so far.
    std::uint64_t ReadTo() const { return readTo_; }
    // One past the file's last block once its end has been read, else kNoEnd.
    std::uint64_t End() const { return end_; }

    // Reads the blocks from ReadTo up to limit (never more than the ring holds past
    // base) in one scattered read; false on a read error.
    bool Fill(TTransferSource& source, std::uint64_t base, std::uint64_t limit) {
        limit = std::min({limit, base + slots_, end_});
        if (readTo_ >= limit)
            return true;
        const auto count = static_cast<std::size_t>(limit - readTo_);
        for (std::size_t k = 0; k < count; ++k)
            parts_[k] = TBufferPart{bytes_.data() + Offset(readTo_ + k) + 4, blockSize_};
        const long n = source.ReadScattered(parts_.data(), static_cast<int>(count));
        if (n < 0)
            return false;
        auto left = static_cast<std::size_t>(n);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t i = readTo_;
            const std::size_t length = std::min(left, blockSize_);
            left -= length;
            lengths_[i % slots_] = length;
            WriteDataHeader(bytes_.data() + Offset(i), static_cast<std::uint16_t>(i + 1));
            ++readTo_;
            if (length < blockSize_) {
                // A short block, possibly empty, is the last one.
                end_ = readTo_;
                break;
            }
        }
        return true;
    }

private:
    std::size_t Offset(std::uint64_t i) const {
        return static_cast<std::size_t>(i % slots_) * slotSize_;
    }

    std::size_t blockSize_;
    std::size_t slotSize_;
    std::size_t slots_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> lengths_;
    std::vector<TBufferPart> parts_;
    std::uint64_t readTo_ = 0;
    std::uint64_t end_ = kNoEnd;
};

enum class TWindowAnswer { Silence, Progress, Restart, Other, Error };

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

bool TTFtpTransferObj::SendBatch(TUdpBatch& batch) {
    if (!Socket || !Socket->Active())
        return false;
    std::size_t done = 0;
    int slices = 20; // room for the batch within 2 seconds, as for a single packet
    while (done < batch.Count()) {
        if (Halted())
            return false;
        const int sent = batch.SendFrom(*Socket, Peer, done);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && sent != TBaseUdpSocket::kWouldBlock)
            return false;
        if (!Socket->WaitForWrite(100) && slices-- <= 0)
            return false;
    }
    return true;
}

void TTFtpTransferObj::SendFileWindowed(std::unique_ptr<TTransferSource> source) {
    const auto window = static_cast<std::uint64_t>(Window);
    TWindowRing ring(BlockSize, Window);
    TUdpBatch batch(window);
    const std::size_t ackSize = static_cast<std::size_t>(std::max(0, BlockSize)) + 1024;
    if (ackBuffer_.size() < ackSize)
        ackBuffer_.resize(ackSize);
    std::uint8_t* ack = ackBuffer_.data();

    std::uint64_t base = 0; // the first block not yet acknowledged
    std::uint64_t next = 0; // the next block to send
    const int tries = std::max(BlockRetries, 1);
    int failed = 0;
    // An ACK of the block before the window asks for the window again (its first block
    // was lost), but so does a stale repeat of the ACK that opened it: it is answered
    // once per window sent after progress or a time-out, so that repeats cannot make
    // every window go out twice.
    bool restartArmed = true;
    while (!Halted()) {
        if (!ring.Fill(*source, base, base + window)) {
            // A short DATA packet would pass for the end of the file; say what failed.
            SendError(TFTP_ERR_UNDEFINED, oserror::Text(source->Error()));
            return;
        }
        const std::uint64_t end = std::min(base + window, ring.End());
        batch.Clear();
        for (std::uint64_t i = next; i < end; ++i)
            batch.Add(ring.Packet(i), ring.PacketLength(i));
        if (!SendBatch(batch)) {
            if (Halted() || ++failed >= tries)
                return;
            Progress->AddRetransmission();
            next = base;
            continue;
        }
        next = end;
        // The next window is read while the client takes this one.
        if (!ring.Fill(*source, base, base + 2 * window)) {
            SendError(TFTP_ERR_UNDEFINED, oserror::Text(source->Error()));
            return;
        }

        TWindowAnswer answer = TWindowAnswer::Silence;
        std::uint64_t acked = 0;
        Clock::time_point deadline = DeadlineFor(Timeout);
        int length = 0;
        while (ReceiveWithin(ack, length, deadline)) {
            if (length >= 4 && ReadU16(ack) == TFTP_ACK) {
                // How far past the block before the window (number base & 0xFFFF) the
                // ACK reaches; block numbers wrap, the window is far shorter than that.
                const auto reach = static_cast<std::uint16_t>(ReadU16(ack + 2) - base);
                if (reach >= 1 && reach <= next - base) {
                    acked = base + reach; // one past the block acknowledged
                    answer = TWindowAnswer::Progress;
                    break;
                }
                if (reach == 0 && restartArmed) {
                    answer = TWindowAnswer::Restart;
                    break;
                }
                // An older ACK, or one of a block not sent: passed over, the wait
                // goes on with the time left.
                continue;
            }
            answer = length >= 2 && ReadU16(ack) == TFTP_ERROR ? TWindowAnswer::Error
                                                               : TWindowAnswer::Other;
            break;
        }

        switch (answer) {
        case TWindowAnswer::Progress:
            for (std::uint64_t i = base; i < acked; ++i)
                Progress->AddBlock(ring.PacketLength(i) - 4);
            base = acked;
            next = base;
            failed = 0;
            restartArmed = true;
            if (base >= ring.End()) {
                // The client has the whole file. The file (and its shared lock) goes
                // first: the client's next request may be an upload of the same file.
                source.reset();
                ClientDoneAt = Socket->LastArrival();
                Completed();
                return;
            }
            break;
        case TWindowAnswer::Restart:
            Progress->AddRetransmission();
            next = base;
            restartArmed = false;
            break;
        case TWindowAnswer::Error:
            // RFC 1350: an ERROR from the client ends the transfer, unanswered.
            Aborted = true;
            ClientDoneAt = Socket->LastArrival();
            return;
        case TWindowAnswer::Silence:
        case TWindowAnswer::Other:
            if (++failed >= tries)
                return;
            Progress->AddRetransmission();
            next = base;
            restartArmed = true;
            break;
        }
    }
}

} // namespace velto

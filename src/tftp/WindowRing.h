#pragma once
// TWindowRing: the blocks of a windowed download, read ahead into memory taken once.
// Blocks go by index from 0 (block number index + 1, wrapping after 65535). Slot
// index % slots holds the whole DATA packet of a block, head in front, so that a
// packet is sent from where it was read. Two windows of slots: the one in flight and
// the next, read ahead. One thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/BufferPart.h"
#include "tftp/TransferSource.h"

namespace velto {

class TWindowRing {
public:
    static constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

    TWindowRing(std::int32_t blockSize, std::int32_t window);

    const std::uint8_t* Packet(std::uint64_t i) const { return bytes_.data() + Offset(i); }
    std::size_t PacketLength(std::uint64_t i) const { return lengths_[i % slots_] + 4; }
    // One past the last block read so far.
    std::uint64_t ReadTo() const { return readTo_; }
    // One past the file's last block once its end has been read, else kNoEnd.
    std::uint64_t End() const { return end_; }

    // Reads the blocks from ReadTo up to limit (never more than the ring holds past
    // base) in one scattered read; false on a read error.
    bool Fill(TTransferSource& source, std::uint64_t base, std::uint64_t limit);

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

} // namespace velto

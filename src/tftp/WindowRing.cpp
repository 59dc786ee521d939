#include "tftp/WindowRing.h"

#include <algorithm>

#include "tftp/TftpTypes.h"

namespace velto {

TWindowRing::TWindowRing(std::int32_t blockSize, std::int32_t window)
    : blockSize_(static_cast<std::size_t>(blockSize)),
      slotSize_(static_cast<std::size_t>(blockSize) + 4),
      slots_(2 * static_cast<std::size_t>(window)), bytes_(slotSize_ * slots_), lengths_(slots_),
      parts_(slots_) {}

bool TWindowRing::Fill(TTransferSource& source, std::uint64_t base, std::uint64_t limit) {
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

} // namespace velto

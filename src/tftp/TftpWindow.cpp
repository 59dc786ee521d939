/*
 * Turns the client's windowsize field into a number, limits it by server setting and block size,
 * and writes the result as an option, with 0 passing through all three steps as "no window".
 */
#include "tftp/TftpWindow.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/Text.h"

namespace velto {

std::int32_t ReadWindowSize(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!text::EqualsIgnoringAsciiCase(fields[i], "windowsize"))
            continue;
        // A name in the last field has no value behind it and counts as absent, not as a bad
        // value.
        if (i + 1 >= fields.size())
            return -1;
        const std::string& value = fields[i + 1];
        // RFC 7440 writes the value as a decimal number; anything else is refused
        // rather than read leniently into some window the client never meant.
        long window = 0;
        // The range is wider than the protocol's: 70000 is returned as it is, and GrantWindowSize
        // turns it down.
        if (!text::ParseWholeDigitsInRange(value, 5, 0, 99999, window))
            return 0;
        return static_cast<std::int32_t>(window);
    }
    return -1;
}

std::int32_t WindowByteCap(std::int32_t blockSize) {
    // With 512-byte blocks this is 106496 / 1536 = 69; at 65464 bytes it is 1.
    return std::max(1, kWindowByteBudget / (std::max(0, blockSize) + kWindowBlockCost));
}

std::int32_t GrantWindowSize(std::int32_t asked, std::int32_t windowSizeMax,
                             std::int32_t blockSize) {
    // An absent option (-1) falls below the minimum, so it needs no test of its own.
    if (windowSizeMax <= 0 || asked < TFTP_MIN_WINDOWSIZE || asked > TFTP_MAX_WINDOWSIZE)
        return 0;
    return std::min({asked, windowSizeMax, WindowByteCap(blockSize)});
}

void AppendWindowSizeOption(std::vector<std::uint8_t>& packet, std::int32_t window) {
    if (window <= 0)
        return;
    char digits[8];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, window);
    (void)ec; // five digits always fit
    constexpr std::string_view name = "windowsize";
    packet.insert(packet.end(), name.begin(), name.end());
    packet.push_back(0);
    // to_chars writes no terminator, so the zero byte is added separately.
    packet.insert(packet.end(), digits, end);
    packet.push_back(0);
}

} // namespace velto

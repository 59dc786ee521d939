#include "settings/PortRange.h"

#include "platform/Text.h"

namespace velto {
namespace {

bool ParsePort(const std::string& text, std::uint16_t& port) {
    long value = 0;
    if (!text::ParseWholeDigitsInRange(text::TrimBlanks(text), 5, 0, 65535, value))
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

bool ParsePortRange(const std::string& text, std::uint16_t& low, std::uint16_t& high) {
    if (text::TrimBlanks(text).empty()) {
        low = high = 0;
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::uint16_t a = 0, b = 0;
    if (!ParsePort(text.substr(0, colon), a) || !ParsePort(text.substr(colon + 1), b) || a > b)
        return false;
    low = a;
    high = b;
    return true;
}

} // namespace velto

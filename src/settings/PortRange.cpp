#include "settings/PortRange.h"

#include "platform/Text.h"

namespace velto {
namespace {

bool ParsePort(const std::string& text, std::uint16_t& port) {
    const std::string digits = text::TrimBlanks(text);
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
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

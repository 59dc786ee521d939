// The plain decimal reader shared by the daemon's flags, the port range and the
// "windowsize" option: digits only, a digit limit, a range.
#include <string>

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace velto::text {
namespace {

TEST(Text, ParseWholeDigitsInRangeTable) {
    const struct {
        const char* text;
        std::size_t maxDigits;
        long low, high;
        bool ok;
        long value; // when ok
    } cases[] = {
        {"0", 9, 0, 65535, true, 0},
        {"69", 9, 0, 65535, true, 69},
        {"65535", 5, 0, 65535, true, 65535},
        {"65536", 5, 0, 65535, false, 0},
        {"000080", 5, 0, 65535, false, 0}, // six digits, whatever their value
        {"00080", 5, 0, 65535, true, 80},
        {"123456789", 9, 0, 999999999, true, 123456789},
        {"1234567890", 9, 0, 2000000000, false, 0},
        {"5", 9, 8, 65464, false, 0},
        {"", 9, 0, 10, false, 0},
        {"+1", 9, 0, 10, false, 0},
        {"-1", 9, -5, 10, false, 0},
        {" 1", 9, 0, 10, false, 0},
        {"1 ", 9, 0, 10, false, 0},
        {"1a", 9, 0, 10, false, 0},
        {"$10", 9, 0, 100, false, 0},
        {"99999999999999999999", 30, 0, 100, false, 0}, // more than 18 digits never read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" max " + std::to_string(c.maxDigits));
        long out = -7;
        EXPECT_EQ(ParseWholeDigitsInRange(c.text, c.maxDigits, c.low, c.high, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.value : -7); // untouched on failure
    }
}

} // namespace
} // namespace velto::text

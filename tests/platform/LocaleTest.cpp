// The date separator taken from a strftime-style date format.
#include <gtest/gtest.h>

#include "platform/Locale.h"

namespace velto {
namespace {

TEST(Locale, SeparatorOfDateFormats) {
    const struct {
        const char* format;
        char separator;
    } cases[] = {
        {"%d.%m.%Y", '.'},
        {"%Y-%m-%d", '-'},
        {"%m/%d/%y", '/'},
        {"", '/'},
        {nullptr, '/'},
        {"%e.%m.%Y", '.'},
        {"%-d/%-m/%Y", '/'},
        {"%Y. %m. %d.", '.'},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d", '/'},
        {"%Od-%Om-%EY", '-'},
        {"%%d %m", ' '},
        {"%F", '/'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateSeparatorOf(c.format), c.separator) << (c.format ? c.format : "(null)");
}

TEST(Locale, CLocaleUsesSlash) {
    // The test program never calls setlocale, so it runs in the C locale.
    EXPECT_EQ(DateSeparator(), '/');
}

} // namespace
} // namespace velto

// Address literals as the settings check them: IPv4 and IPv6 text, nothing looked up.
#include <gtest/gtest.h>

#include "platform/IpAddress.h"

namespace velto {
namespace {

TEST(IpAddress, LiteralTable) {
    const struct {
        const char* text;
        bool literal;
    } cases[] = {
        {"127.0.0.1", true},  {"0.0.0.0", true}, {"255.255.255.255", true}, {"::", true},
        {"::1", true},        {"fe80::1", true}, {"::ffff:10.0.0.1", true}, {"", false},
        {"localhost", false}, {"1.2.3", false},  {"1.2.3.256", false},      {" 1.2.3.4", false},
        {"1.2.3.4 ", false},  {"[::1]", false},  {"fe80::1%lo", false},     {"1.2.3.4:69", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsIpAddressLiteral(c.text), c.literal);
    }
}

} // namespace
} // namespace velto

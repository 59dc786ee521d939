// TEndpoint: equality by family, address and port only; the text form; the port and
// address read back in host order.
#include "net/Endpoint.h"

#include <cstring>

#include <gtest/gtest.h>

namespace velto {
namespace {

TEndpoint Ipv6(const char* text, std::uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1);
    TEndpoint e;
    std::memcpy(e.Room(), &a, sizeof a);
    return e;
}

TEST(Endpoint, Ipv4ReadsBackInHostOrder) {
    const TEndpoint e = TEndpoint::Ipv4(INADDR_LOOPBACK, 6969);
    EXPECT_EQ(e.Family(), AF_INET);
    EXPECT_EQ(e.Port(), 6969);
    EXPECT_EQ(e.Ipv4Address(), INADDR_LOOPBACK);
    EXPECT_EQ(e.Length(), sizeof(sockaddr_in));
    EXPECT_EQ(e.ToString(), "127.0.0.1:6969");
}

TEST(Endpoint, EmptyHasNoPortNoTextAndEqualsOnlyEmpty) {
    const TEndpoint empty;
    EXPECT_EQ(empty.Port(), 0);
    EXPECT_EQ(empty.ToString(), "");
    EXPECT_EQ(empty, TEndpoint());
    EXPECT_FALSE(empty == TEndpoint::Ipv4(0, 0));
}

TEST(Endpoint, PaddingDoesNotCount) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(69);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in b = a;
    std::memset(b.sin_zero, 0xAB, sizeof b.sin_zero);
    EXPECT_EQ(TEndpoint(a), TEndpoint(b));
}

struct EqualityCase {
    const char* name;
    TEndpoint a, b;
    bool equal;
};

class EndpointEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(EndpointEquality, ComparesFamilyAddressAndPort) {
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
    EXPECT_EQ(GetParam().b == GetParam().a, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointEquality,
    ::testing::Values(EqualityCase{"same_ipv4", TEndpoint::Ipv4(0x0A000001, 69),
                                   TEndpoint::Ipv4(0x0A000001, 69), true},
                      EqualityCase{"other_port", TEndpoint::Ipv4(0x0A000001, 69),
                                   TEndpoint::Ipv4(0x0A000001, 70), false},
                      EqualityCase{"other_ipv4", TEndpoint::Ipv4(0x0A000001, 69),
                                   TEndpoint::Ipv4(0x0A000002, 69), false},
                      EqualityCase{"same_ipv6", Ipv6("fe80::1", 69), Ipv6("fe80::1", 69), true},
                      EqualityCase{"other_ipv6", Ipv6("fe80::1", 69), Ipv6("fe80::2", 69), false},
                      EqualityCase{"ipv6_other_port", Ipv6("::1", 69), Ipv6("::1", 70), false},
                      EqualityCase{"mapped_ipv4_is_another_family", Ipv6("::ffff:127.0.0.1", 69),
                                   TEndpoint::Ipv4(INADDR_LOOPBACK, 69), false}),
    [](const ::testing::TestParamInfo<EqualityCase>& test) { return test.param.name; });

TEST(Endpoint, Ipv6TextIsBracketed) {
    const TEndpoint e = Ipv6("2001:db8::7", 1069);
    EXPECT_EQ(e.Port(), 1069);
    EXPECT_EQ(e.Ipv4Address(), 0u);
    EXPECT_EQ(e.Length(), sizeof(sockaddr_in6));
    EXPECT_EQ(e.ToString(), "[2001:db8::7]:1069");
}

} // namespace
} // namespace velto

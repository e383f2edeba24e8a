// SPDX-License-Identifier: MIT
// --allow source filters: which sources a network takes in, and the
// words that name no network.
#include "server/cidr.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

sockaddr_storage address(const char* text) {
    sockaddr_storage ss{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
        ss.ss_family = AF_INET;
    } else {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function must return one.
        EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr), 1) << text;
        ss.ss_family = AF_INET6;
    }
    return ss;
}

struct CidrCase {
    const char* name;
    const char* filter;
    const char* source;
    bool match;
};

class CidrMatch : public ::testing::TestWithParam<CidrCase> {};

TEST_P(CidrMatch, MatchesOnlyItsNetwork) {
    server::Cidr c;
    ASSERT_TRUE(server::cidr_parse(GetParam().filter, c));
    EXPECT_EQ(server::cidr_match(c, address(GetParam().source)), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CidrMatch,
    ::testing::Values(CidrCase{"HostItself", "127.0.0.1", "127.0.0.1", true},
                      CidrCase{"HostOther", "127.0.0.1", "127.0.0.2", false},
                      CidrCase{"Net24Inside", "192.0.2.0/24", "192.0.2.77", true},
                      CidrCase{"Net24Outside", "192.0.2.0/24", "192.0.3.1", false},
                      CidrCase{"OddPrefixInside", "10.0.0.0/9", "10.127.255.255", true},
                      CidrCase{"OddPrefixOutside", "10.0.0.0/9", "10.128.0.0", false},
                      CidrCase{"AllV4", "0.0.0.0/0", "203.0.113.9", true},
                      CidrCase{"MappedV4", "127.0.0.0/8", "::ffff:127.0.0.1", true},
                      CidrCase{"MappedV4Outside", "127.0.0.0/8", "::ffff:10.0.0.1", false},
                      CidrCase{"V6Loopback", "::1", "::1", true},
                      CidrCase{"V6Net", "2001:db8::/32", "2001:db8:1::5", true},
                      CidrCase{"V6NotV4", "2001:db8::/32", "192.0.2.1", false},
                      CidrCase{"MappedRuleV4Source", "::ffff:127.0.0.1", "127.0.0.1", true},
                      CidrCase{"MappedRuleV4SourceOther", "::ffff:127.0.0.1", "127.0.0.2", false},
                      CidrCase{"MappedNetV4Source", "::ffff:10.0.0.0/104", "10.200.1.1", true},
                      CidrCase{"MappedNetV4Outside", "::ffff:10.0.0.0/104", "11.0.0.1", false},
                      CidrCase{"V6NetNotV4Source", "::/0", "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CidrParse, TakesPrefixesAtTheFamilysEdges) {
    server::Cidr c;
    // The first element names std::pair so that the list's type can be deduced. The Cidr is
    // reused, so each parse must overwrite the last prefix.
    for (const auto& [text, bits] : {std::pair{"10.0.0.0/0", 0}, {"10.0.0.0/32", 32}, {"::/0", 0}, {"::1/128", 128}}) {
        ASSERT_TRUE(server::cidr_parse(text, c)) << text;
        EXPECT_EQ(c.prefix, bits) << text;
    }
}

TEST(CidrParse, RefusesWhatIsNoNetwork) {
    server::Cidr c;
    // Signs, blanks and leading zeros are here because strtol would take them; a prefix must be
    // plain digits.
    for (const char* bad : {"", "/24", "127.0.0.1/33", "::1/129", "127.0.0.1/", "127.0.0.1/x", "example.org",
                            "300.0.0.1", "10.0.0.0/-1", "127.0.0.1/ 8", "127.0.0.1/+8", "127.0.0.1/08",
                            "127.0.0.1/-0", "127.0.0.1/8 ", "::1/0128", "127.0.0.1/8/8", "127.0.0.1/0x8"})
        EXPECT_FALSE(server::cidr_parse(bad, c)) << bad;
}

}  // namespace

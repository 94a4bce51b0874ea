/*
 * Feeds tables of text to parse_ip_address. Accepted rows must yield the right family and print in
 * the expected form, which shows that the value was read correctly and not merely let through.
 * Refused rows must give an empty optional.
 */
#include "config/ip_address.hpp"

#include <gtest/gtest.h>

namespace orbik::config {
namespace {

TEST(ParseIpAddress, AcceptsStrictForms)
{
    struct Case {
        std::string_view text;
        std::string_view canonical; // as the address prints itself
        bool v4;
    };
    constexpr Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.0.0", "0.0.0.0", true},
        {"255.255.255.255", "255.255.255.255", true},
        {"10.0.0.100", "10.0.0.100", true},
        {"::1", "::1", false},
        {"::", "::", false},
        {"1::", "1::", false},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", false},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", false},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8", false},
        {"FE80::ABcd", "fe80::abcd", false},
        {"0000:0000:0000:0000:0000:0000:0000:0001", "::1", false},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", false},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", false},
        {"::1.2.3.4", "::1.2.3.4", false},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = parse_ip_address(c.text);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->is_v4(), c.v4);
        EXPECT_EQ(address->to_string(), c.canonical);
    }
}

TEST(ParseIpAddress, RefusesEverythingElse)
{
    // Ports, brackets, zones and prefix lengths are refused, as are leading zeros in a dotted
    // part. "1:2:3:4::5:6:7:8" already has eight groups, leaving none for the double colon, and
    // seven groups plus a dotted tail would make nine.
    constexpr std::string_view cases[] = {
        "",
        "10.0.0.01",
        "010.0.0.1",
        "10.0.0.00",
        "256.0.0.1",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.",
        ".1.2.3",
        "1..2.3",
        "1.2.3.4 ",
        " 1.2.3.4",
        "1.2.3.-4",
        "0x7f.0.0.1",
        "1234.0.0.1",
        "10.0.0.0/8",
        "localhost",
        "127.0.0.1,10.0.0.5",
        "127.0.0.1:8080",
        "[::1]",
        "fe80::1%eth0",
        "::1/128",
        ":::",
        "1:::2",
        "1::2::3",
        ":1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4::5:6:7:8",
        "12345::",
        "g::1",
        "::1.2.3.04",
        "1.2.3.4::",
        "::1.2.3.4:5",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3",
    };
    for (auto text : cases) EXPECT_FALSE(parse_ip_address(text).has_value()) << "'" << text << "'";
}

} // namespace
} // namespace orbik::config

#include "http/field_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace orbik::http {
namespace {

TEST(FieldValues, DecimalIsDigitsOnlyAndFitsSixtyFourBits)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"007", 7},
        {"1234567890", 1234567890},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, // one past the largest
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(FieldValues, TrimTakesSpacesAndTabsOnly)
{
    EXPECT_EQ(trim(" \t a b\t "), "a b");
    EXPECT_EQ(trim("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(trim(" \t "), "");
}

} // namespace
} // namespace orbik::http

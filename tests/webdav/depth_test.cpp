/*
 * Runs parse_depth over a table of header values, each under both spelling rules, and expects a
 * Depth or nullopt.
 */
#include "webdav/depth.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace orbik::webdav {
namespace {

TEST(Depth, ReadsTheThreeValuesAndNothingElse)
{
    using S = InfinitySpelling;
    struct Case {
        std::string_view value;
        std::optional<Depth> any_case;     // COPY, MOVE, LOCK
        std::optional<Depth> first_letter; // PROPFIND
    };
    constexpr auto inf = Depth::infinity;
    // Spaces and tabs around a value are trimmed, but the rest must match as a whole: "01" is not
    // read as the number 1, nor is the "0" taken from "0 1".
    const Case cases[] = {
        {"0", Depth::zero, Depth::zero},
        {"1", Depth::one, Depth::one},
        {" \t1 ", Depth::one, Depth::one},
        {"infinity", inf, inf},
        {"Infinity", inf, inf},
        {"\tinfinity ", inf, inf},
        {"INFINITY", inf, std::nullopt},
        {"iNFINITY", inf, std::nullopt},
        {"infinitY", inf, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"2", std::nullopt, std::nullopt},
        {"01", std::nullopt, std::nullopt},
        {"1,0", std::nullopt, std::nullopt},
        {"0 1", std::nullopt, std::nullopt},
        {"infinite", std::nullopt, std::nullopt},
        {"infinity1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_depth(c.value), c.any_case) << '"' << c.value << '"';
        // Only the case of the first letter is free here, so "Infinity" passes and "INFINITY" does
        // not.
        EXPECT_EQ(parse_depth(c.value, S::first_letter_either_case), c.first_letter) << '"' << c.value << '"';
    }
}

} // namespace
} // namespace orbik::webdav

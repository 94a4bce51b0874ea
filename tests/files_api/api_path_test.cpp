/*
 * Runs a table of raw query strings through parse_path_parameter and compares the relative path
 * and the error with the expected pair. A refused query must leave the relative path empty, while
 * an accepted one may also give an empty path, so the two fields are checked separately.
 */
#include "files_api/api_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace orbik::files_api {
namespace {

TEST(ApiPath, DecodesThenSplitsAndRefusesEveryClimb)
{
    struct Case {
        std::string_view query;
        std::string_view relative;
        std::optional<PathError> error;
    };
    // Splitting comes after decoding: docs%2F..%2F..%2Fx becomes docs/../../x and is refused for
    // its dot segments. Segments of three or four dots are ordinary names, a plus sign stays a
    // plus, and the first path parameter wins.
    const Case cases[] = {
        {"", "", PathError::missing},
        {"other=1", "", PathError::missing},
        {"paths=a", "", PathError::missing},
        {"path", "", std::nullopt},
        {"path=", "", std::nullopt},
        {"path=%2F", "", std::nullopt},
        {"path=docs%2Fapi", "docs/api", std::nullopt},
        {"path=/docs//api/", "docs/api", std::nullopt},
        {"x=1&path=a.md&path=b.md", "a.md", std::nullopt},
        {"path=a+b%20c.md", "a+b c.md", std::nullopt},
        {"path=caf%C3%A9%3F%26.md", "caf\xC3\xA9?&.md", std::nullopt},
        {"path=...%2F....", ".../....", std::nullopt},
        {"path=..", "", PathError::invalid},
        {"path=%2e%2E", "", PathError::invalid},
        {"path=docs%2F..%2F..%2Fx", "", PathError::invalid},
        {"path=docs/./a", "", PathError::invalid},
        {"path=a%00b", "", PathError::invalid},
        {"path=%", "", PathError::invalid},
        {"path=%2", "", PathError::invalid},
        {"path=%g0", "", PathError::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ApiPath parsed = parse_path_parameter(c.query);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.relative, c.relative);
    }
}

} // namespace
} // namespace orbik::files_api

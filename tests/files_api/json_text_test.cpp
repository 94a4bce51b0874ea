/*
 * Compares the exact output of append_json_string for one string that mixes escaped and untouched
 * characters.
 */
#include "files_api/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbik::files_api {
namespace {

TEST(JsonText, EscapesQuotesBackslashesAndControlsOnly)
{
    static constexpr char k_text[] = "a\"b\\c\n\t\x01\x7F\0d caf\xC3\xA9 </";
    std::string out;
    // The explicit length keeps the embedded NUL in the input; subtracting one drops just the
    // literal's terminator.
    append_json_string(out, std::string(k_text, sizeof k_text - 1));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\\u0000d caf\xC3\xA9 </\"");
}

} // namespace
} // namespace orbik::files_api

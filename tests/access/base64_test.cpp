#include "access/base64.hpp"

#include <gtest/gtest.h>

namespace orbik::access {
namespace {

TEST(DecodeBase64Strict, DecodesCanonicalText)
{
    struct Case {
        std::string_view text;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"YWRtaW46dG92ZWs=", "admin:tovek"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAA=", std::string_view("\0\0", 2)},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_base64_strict(c.text);
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
}

TEST(DecodeBase64Strict, RefusesNonCanonicalText)
{
    constexpr std::string_view cases[] = {
        "Zg",
        "Zm8",
        "Zg=",
        "Zg===",
        "====",
        "=Zg=",
        "Zg==Zg==",
        "Z===",
        "Zh==",
        "Zm9=", // unused bits set
        "-_-_",
        "Zm9v ",
        " Zm9v",
        "Zm\n9v",
        "Zm9v\t",
        "Zm9*",
        "Zm9v\xC3\xA9"
        "A=",
    };
    for (auto text : cases) EXPECT_FALSE(decode_base64_strict(text).has_value()) << "'" << text << "'";
}

} // namespace
} // namespace orbik::access

#include "access/basic_credentials.hpp"

#include <gtest/gtest.h>

namespace orbik::access {
namespace {

http::Headers authorization(std::initializer_list<std::string_view> values)
{
    http::Headers headers;
    headers.add("host", "127.0.0.1:8080");
    for (auto v : values) headers.add("Authorization", std::string(v));
    return headers;
}

TEST(CheckBasicCredentials, AcceptsOnlyTheExactForm)
{
    // admin:tovek = YWRtaW46dG92ZWs=
    struct Case {
        std::string_view value;
        bool accepted;
    };
    constexpr Case cases[] = {
        {"Basic YWRtaW46dG92ZWs=", true},
        {"basic YWRtaW46dG92ZWs=", false},
        {"BASIC YWRtaW46dG92ZWs=", false},
        {"Basic  YWRtaW46dG92ZWs=", false},
        {" Basic YWRtaW46dG92ZWs=", false},
        {"Basic YWRtaW46dG92ZWs", false},   // padding dropped
        {"Basic YWRtaW46dG92ZWs= ", false}, // trailing space
        {"Basic YWRtaW46dG92ZWs=\t", false},
        {"Bearer YWRtaW46dG92ZWs=", false},
        {"Basic", false},
        {"Basic ", false},                     // decodes to "" without ":"
        {"Basic YWRtaW4=", false},             // "admin", no colon
        {"Basic YWRtaW46dG92ZWs=\x80", false}, // byte outside 0x20-0x7E
        {"Basic YWRtaW46dG92ZWt=", false},     // non-zero trailing bits
        {"Basic QWRtaW46dG92ZWs=", false},     // "Admin:tovek"
        {"Basic YWRtaW46VG92ZWs=", false},     // "admin:Tovek"
        {"Basic YWRtaW46dG92ZWsg", false},     // "admin:tovek "
        {"Basic YWRtaW46", false},             // "admin:"
        {"Basic OnRvdmVr", false},             // ":tovek"
        {"Basic YWRtaW46dG92ZWs6", false},     // "admin:tovek:"
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_basic_credentials(authorization({c.value}), "admin", "tovek"), c.accepted) << c.value;

    EXPECT_FALSE(check_basic_credentials(authorization({}), "admin", "tovek"));
}

TEST(CheckBasicCredentials, SplitsAtTheFirstColonAndComparesBytes)
{
    // "u:pa:ss" -> user "u", password "pa:ss"
    EXPECT_TRUE(check_basic_credentials(authorization({"Basic dTpwYTpzcw=="}), "u", "pa:ss"));
    EXPECT_FALSE(check_basic_credentials(authorization({"Basic dTpwYTpzcw=="}), "u:pa", "ss"));
    // "admin:" with an empty configured password; and an empty user name
    EXPECT_TRUE(check_basic_credentials(authorization({"Basic YWRtaW46"}), "admin", ""));
    EXPECT_TRUE(check_basic_credentials(authorization({"Basic OnRvdmVr"}), "", "tovek"));
    // "jürgen:pässword" in UTF-8
    EXPECT_TRUE(
        check_basic_credentials(authorization({"Basic asO8cmdlbjpww6Rzc3dvcmQ="}), "j\xC3\xBCrgen", "p\xC3\xA4ssword"));
    // "admin:\xFF" is not UTF-8, even when it equals the configured bytes
    EXPECT_FALSE(check_basic_credentials(authorization({"Basic YWRtaW46/w=="}), "admin", "\xFF"));
    // A URL-safe encoding of "admin:>?>?" uses "-" and "_"
    EXPECT_FALSE(check_basic_credentials(authorization({"Basic YWRtaW46Pj8-Pw=="}), "admin", ">?>?"));
    EXPECT_FALSE(check_basic_credentials(authorization({"Basic YWRtaW46Pj8_"}), "admin", ">??"));
}

TEST(CheckBasicCredentials, OnlyTheFirstHeaderCounts)
{
    EXPECT_FALSE(
        check_basic_credentials(authorization({"Basic d3Jvbmc6d3Jvbmc=", "Basic YWRtaW46dG92ZWs="}), "admin", "tovek"));
    EXPECT_TRUE(
        check_basic_credentials(authorization({"Basic YWRtaW46dG92ZWs=", "Basic d3Jvbmc6d3Jvbmc="}), "admin", "tovek"));
    http::Headers lower;
    lower.add("authorization", "Basic YWRtaW46dG92ZWs=");
    EXPECT_TRUE(check_basic_credentials(lower, "admin", "tovek"));
}

TEST(CheckBasicCredentials, ChallengeResponse)
{
    const http::Response response = unauthorized_response();
    EXPECT_EQ(response.status, 401u);
    EXPECT_EQ(response.headers.get("www-authenticate"), "Basic realm=\"WebDAV\"");
    EXPECT_FALSE(response.headers.contains("content-type"));
    EXPECT_EQ(response.body.bytes(), "Unauthorized");
}

} // namespace
} // namespace orbik::access

#include "access/same_origin.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace orbik::access {
namespace {

constexpr std::uint16_t k_port = 8080;

TEST(SameOrigin, HostMustNameTheListenerAndOriginOurselves)
{
    struct Case {
        std::optional<std::string_view> host;
        std::optional<std::string_view> origin;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", std::nullopt, true},
        {"localhost:8080", "http://localhost:8080", true},
        {"LocalHost:8080", "HTTP://127.0.0.1:8080", true},
        {"[::1]:8080", "http://[::1]:8080", true},
        // A page of another origin, or one reached through another name (DNS rebinding).
        {"127.0.0.1:8080", "http://evil.example", false},
        {"127.0.0.1:8080", "http://127.0.0.1:8081", false},
        {"127.0.0.1:8080", "https://127.0.0.1:8080", false},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/", false},
        {"127.0.0.1:8080", "null", false},
        {"127.0.0.1:8080", "", false},
        {"evil.example:8080", "http://evil.example:8080", false},
        {"127.0.0.1", std::nullopt, false},
        {"127.0.0.1:80800", std::nullopt, false},
        {"127.0.0.1:+8080", std::nullopt, false},
        {"127.0.0.2:8080", std::nullopt, false},
        {"::1:8080", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host.value_or("(none)")) + " " + std::string(c.origin.value_or("(none)")));
        http::Headers headers;
        if (c.host) headers.add("host", std::string(*c.host));
        if (c.origin) headers.add("origin", std::string(*c.origin));
        EXPECT_EQ(is_same_origin_request(headers, k_port), c.allowed);
    }
}

TEST(SameOrigin, RepeatedFieldsAreRefused)
{
    http::Headers two_hosts;
    two_hosts.add("host", "127.0.0.1:8080");
    two_hosts.add("host", "evil.example");
    EXPECT_FALSE(is_same_origin_request(two_hosts, k_port));

    http::Headers two_origins;
    two_origins.add("host", "127.0.0.1:8080");
    two_origins.add("origin", "http://127.0.0.1:8080");
    two_origins.add("origin", "http://evil.example");
    EXPECT_FALSE(is_same_origin_request(two_origins, k_port));
}

} // namespace
} // namespace orbik::access

#include "files_api/same_origin_guard.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace orbik::files_api {

namespace {

constexpr std::array<std::string_view, 3> k_listener_names{"127.0.0.1", "localhost", "[::1]"};
constexpr std::string_view k_origin_scheme = "http://";

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept
{
    return http::header_name_equals(a, b);
}

bool names_listener(std::string_view authority, std::uint16_t port)
{
    char text[8] = {':'};
    const std::string_view suffix(text, std::to_chars(text + 1, text + sizeof text, port).ptr);
    if (authority.size() <= suffix.size() || !authority.ends_with(suffix)) return false;
    authority.remove_suffix(suffix.size());
    for (std::string_view name : k_listener_names)
        if (equals_ignoring_case(authority, name)) return true;
    return false;
}

std::string_view trim(std::string_view text) noexcept
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

bool comes_from_own_pages(const http::Headers& headers, std::uint16_t port)
{
    if (headers.count("host") != 1 || !names_listener(trim(*headers.get("host")), port)) return false;

    if (std::size_t origins = headers.count("origin"); origins > 0) {
        if (origins > 1) return false;
        std::string_view origin = trim(*headers.get("origin"));
        if (origin.size() <= k_origin_scheme.size() ||
            !equals_ignoring_case(origin.substr(0, k_origin_scheme.size()), k_origin_scheme) ||
            !names_listener(origin.substr(k_origin_scheme.size()), port))
            return false;
    }

    for (const auto& field : headers) {
        if (!http::header_name_equals(field.name, "sec-fetch-site")) continue;
        std::string_view site = trim(field.value);
        if (equals_ignoring_case(site, "cross-site") || equals_ignoring_case(site, "same-site")) return false;
    }
    return true;
}

} // namespace orbik::files_api

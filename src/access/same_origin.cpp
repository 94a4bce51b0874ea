#include "access/same_origin.hpp"

#include <array>
#include <charconv>

namespace orbik::access {

namespace {

constexpr std::array<std::string_view, 3> k_listener_hosts{"127.0.0.1", "localhost", "[::1]"};
constexpr std::string_view k_origin_scheme = "http://";

// True for "host:port" where host is one of the listener's names and port is |port| as
// written in decimal, without sign or leading zeros.
bool names_listener(std::string_view authority, std::uint16_t port)
{
    char text[8] = {':'};
    const std::string_view suffix(text, std::to_chars(text + 1, text + sizeof text, port).ptr);
    if (authority.size() <= suffix.size() || !authority.ends_with(suffix)) return false;
    authority.remove_suffix(suffix.size());
    for (const auto name : k_listener_hosts)
        if (http::header_name_equals(authority, name)) return true;
    return false;
}

} // namespace

bool is_same_origin_request(const http::Headers& headers, std::uint16_t port)
{
    // Two Host fields could name two different servers; a proxy or browser never sends them.
    if (headers.count("host") != 1 || !names_listener(*headers.get("host"), port)) return false;
    const std::size_t origins = headers.count("origin");
    if (origins == 0) return true;
    if (origins > 1) return false;
    const std::string_view origin = *headers.get("origin");
    if (origin.size() <= k_origin_scheme.size() ||
        !http::header_name_equals(origin.substr(0, k_origin_scheme.size()), k_origin_scheme))
        return false;
    return names_listener(origin.substr(k_origin_scheme.size()), port);
}

} // namespace orbik::access

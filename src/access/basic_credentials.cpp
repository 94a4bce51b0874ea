/*
 * Decides whether a request's Authorization header matches an expected user and password by
 * testing its form, decoding it and splitting it, with the first failed step ending in false, and
 * builds the 401 answer that asks for credentials.
 */
#include "access/basic_credentials.hpp"

#include "access/base64.hpp"
#include "config/utf8_validation.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace orbik::access {

namespace {

constexpr std::string_view k_scheme_prefix = "Basic ";

bool is_header_text(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// Lengths are not secret; the bytes are compared in constant time.
bool equal_bytes(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp reads a.size() bytes from both sides, so unequal sizes must leave here first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

bool check_basic_credentials(const http::Headers& headers, std::string_view user, std::string_view pass)
{
    const auto value = headers.get("authorization");
    if (!value || !is_header_text(*value) || !value->starts_with(k_scheme_prefix)) return false;
    // The prefix test above ensures that the value is long enough for this substr.
    const auto decoded = decode_base64_strict(value->substr(k_scheme_prefix.size()));
    if (!decoded || !config::is_valid_utf8(*decoded)) return false;
    const std::string_view text = *decoded;
    // With "admin:a:b" the user is "admin" and the password "a:b": a password may hold colons, a
    // user name containing one can never match.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    // Both parts are always compared, so the time taken does not tell which one was wrong.
    const bool user_matches = equal_bytes(text.substr(0, colon), user);
    const bool pass_matches = equal_bytes(text.substr(colon + 1), pass);
    return user_matches & pass_matches;
}

http::Response unauthorized_response()
{
    http::Response response;
    response.status = 401;
    response.headers.add("www-authenticate", "Basic realm=\"WebDAV\"");
    response.body = "Unauthorized";
    return response;
}

} // namespace orbik::access

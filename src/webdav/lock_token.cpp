/*
 * Makes WebDAV lock tokens that carry the lock's depth and scope in their own text, and reads them
 * back. make_lock_token joins the scheme, a fresh UUID and two one-letter fields; parse_lock_token
 * checks that layout piece by piece and returns the two flags. No table of issued tokens is kept
 * here, so the two functions must change together.
 */
#include "webdav/lock_token.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace orbik::webdav {

namespace {

constexpr std::string_view k_token_scheme = "opaquetoken:";
constexpr std::size_t k_uuid_length = 36;

bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

std::string random_uuid()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("random generator failed");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(k_uuid_length);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
        // parse_lock_token expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(k_hex[bytes[i] >> 4]);
        out.push_back(k_hex[bytes[i] & 0xF]);
    }
    return out;
}

std::string make_lock_token(const LockKind& kind)
{
    std::string token(k_token_scheme);
    token.append(random_uuid());
    token.push_back('/');
    token.push_back(kind.infinite_depth ? 'I' : '0');
    token.push_back('/');
    token.push_back(kind.shared ? 'S' : 'E');
    return token;
}

std::optional<LockKind> parse_lock_token(std::string_view token)
{
    if (!token.starts_with(k_token_scheme)) return std::nullopt;
    token.remove_prefix(k_token_scheme.size());
    // The four extra characters are the tail, such as "/I/E". Requiring the exact size keeps every
    // index below in range.
    if (token.size() != k_uuid_length + 4) return std::nullopt;
    for (std::size_t i = 0; i < k_uuid_length; ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? token[i] != '-' : !is_lower_hex(token[i])) return std::nullopt;
    }
    std::string_view tail = token.substr(k_uuid_length);
    if (tail[0] != '/' || tail[2] != '/') return std::nullopt;
    if (tail[1] != 'I' && tail[1] != '0') return std::nullopt;
    if (tail[3] != 'S' && tail[3] != 'E') return std::nullopt;
    return LockKind{tail[1] == 'I', tail[3] == 'S'};
}

} // namespace orbik::webdav

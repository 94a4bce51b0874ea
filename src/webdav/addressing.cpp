/*
 * Translates between request URLs and storage paths below the content directory. Inbound,
 * resolve_destination reduces an absolute URI to its path and passes it to resolve_target, which
 * splits it, decodes each segment, applies dot segments and strips the prefix. Outbound,
 * append_href escapes a storage path segment by segment. Splitting comes before decoding, so an
 * encoded slash cannot add a path level; decode_segment refuses it.
 */
#include "webdav/addressing.hpp"

#include <array>

namespace orbik::webdav {

namespace {

constexpr unsigned k_bad_request = 400;
constexpr unsigned k_forbidden = 403;
constexpr unsigned k_bad_gateway = 502;

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one segment; refuses malformed escapes and names holding "/" or NUL.
AddressResult<std::string> decode_segment(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the segment: "%4" is refused, while "%41" gives 4 * 16 +
            // 1 = 65, "A".
            if (i + 2 >= raw.size()) return k_bad_request;
            int hi = hex_value(raw[i + 1]);
            int lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return k_bad_request;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so "%2F" and "%00" are caught as well.
        if (c == '\0' || c == '/') return k_bad_request;
        out.push_back(c);
    }
    return out;
}

constexpr std::array<bool, 256> k_href_plain = [] {
    std::array<bool, 256> plain{};
    for (int c = 'a'; c <= 'z'; ++c) plain[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) plain[c] = true;
    for (int c = '0'; c <= '9'; ++c) plain[c] = true;
    // Unreserved and the sub-delimiters that need no escaping in a path or in XML ("&" does).
    for (char c : std::string_view("-._~!$'()*+,;=:@")) plain[static_cast<unsigned char>(c)] = true;
    return plain;
}();

void append_encoded(std::string& out, std::string_view segment)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    // The byte must be unsigned to index the table: bytes from 0x80 up would be negative where
    // char is signed. They are not plain, so C3 A9 becomes "%C3%A9".
    for (unsigned char c : segment) {
        if (k_href_plain[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0xF]);
        }
    }
}

} // namespace

std::string ResourcePath::relative() const
{
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out.push_back('/');
        out.append(s);
    }
    return out;
}

bool ResourcePath::is_within(const ResourcePath& other) const noexcept
{
    if (segments.size() < other.segments.size()) return false;
    // Whole segments are compared, so "ab" is not within "a". The root has no segments and so
    // contains every path.
    for (std::size_t i = 0; i < other.segments.size(); ++i)
        if (segments[i] != other.segments[i]) return false;
    return true;
}

AddressResult<ResourcePath> resolve_target(std::string_view target)
{
    for (unsigned char c : target)
        if (c < 0x20 || c > 0x7E) return k_bad_request;
    // The query goes first, so a "#" inside it is dropped rather than refused.
    std::string_view path = target.substr(0, target.find('?'));
    if (path.find('#') != std::string_view::npos) return k_bad_request;
    if (!path.starts_with('/')) return k_bad_request;

    // Dot segments are judged after decoding, so "%2e%2e" climbs like "..".
    std::vector<std::string> segments;
    std::size_t pos = 1;
    // The bound includes path.size(), where a final "/" leaves one empty segment; it is dropped
    // below, like those from doubled slashes.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        auto decoded = decode_segment(path.substr(pos, end - pos));
        if (!decoded) return decoded.error();
        std::string& name = *decoded;
        if (name == "..") {
            // The prefix is still on the stack here, so only climbing above the server's root
            // gives 403. "/dav/../x" pops "dav", leaves "x" and fails the prefix test below with
            // 502.
            if (segments.empty()) return k_forbidden;
            segments.pop_back();
        } else if (!name.empty() && name != ".") {
            segments.push_back(std::move(name));
        }
        pos = end + 1;
    }

    // Compares one decoded segment with "dav", so the prefix must stay a single segment.
    if (segments.empty() || segments.front() != k_url_prefix.substr(1)) return k_bad_gateway;
    segments.erase(segments.begin());
    ResourcePath out;
    out.segments = std::move(segments);
    out.trailing_slash = path.ends_with('/');
    return out;
}

AddressResult<ResourcePath> resolve_destination(std::string_view value)
{
    // An absolute URI: keep only its path (the authority is the client's name for this server).
    auto scheme_end = value.find("://");
    if (scheme_end != std::string_view::npos && value.find('/') > scheme_end) {
        auto path_start = value.find('/', scheme_end + 3);
        value = path_start == std::string_view::npos ? std::string_view("/") : value.substr(path_start);
    }
    return resolve_target(value);
}

void append_href(std::string& out, std::string_view relative, bool is_collection)
{
    out.append(k_url_prefix);
    out.push_back('/');
    std::size_t pos = 0;
    while (pos < relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        append_encoded(out, relative.substr(pos, end - pos));
        if (end < relative.size()) out.push_back('/');
        pos = end + 1;
    }
    // The root already ends in the "/" pushed after the prefix, so a second is not added. "a b" as
    // a collection gives "/dav/a%20b/".
    if (is_collection && !relative.empty()) out.push_back('/');
}

std::string href_for(std::string_view relative, bool is_collection)
{
    std::string out;
    out.reserve(k_url_prefix.size() + relative.size() + 8);
    append_href(out, relative, is_collection);
    return out;
}

} // namespace orbik::webdav

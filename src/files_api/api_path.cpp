/*
 * Turns a query string into a relative storage path in three steps: find the raw parameter value,
 * decode its percent escapes, then rebuild it segment by segment. Decoding comes before splitting,
 * so an escaped slash separates segments and an escaped dot is still recognised. A failure leaves
 * the path empty and sets the error.
 */
#include "files_api/api_path.hpp"

namespace orbik::files_api {

namespace {

constexpr std::string_view k_parameter = "path";

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the text: "a%2" is refused, while "a%2F" just fits.
            if (i + 2 >= raw.size()) return std::nullopt;
            int hi = hex_value(raw[i + 1]);
            int lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so a literal NUL and "%00" are both caught.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// The raw value of the first "path" parameter; nullopt when there is none.
std::optional<std::string_view> find_parameter(std::string_view query)
{
    while (!query.empty()) {
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        std::size_t equals = pair.find('=');
        // The name is compared undecoded. A bare "path" without "=" counts as present with an
        // empty value, which gives the root without an error.
        if (pair.substr(0, equals) == k_parameter)
            return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace

ApiPath parse_path_parameter(std::string_view query)
{
    ApiPath out;
    auto raw = find_parameter(query);
    if (!raw) {
        out.error = PathError::missing;
        return out;
    }
    auto decoded = percent_decode(*raw);
    if (!decoded) {
        out.error = PathError::invalid;
        return out;
    }
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        std::string_view segment = rest.substr(0, end);
        if (segment == "." || segment == "..") {
            // Segments already accepted are dropped, so "docs/../a" does not leave "docs" behind.
            out.relative.clear();
            out.error = PathError::invalid;
            return out;
        }
        if (!segment.empty()) {
            // The separator goes in only between kept segments: "/docs//a.md/" becomes
            // "docs/a.md".
            if (!out.relative.empty()) out.relative.push_back('/');
            out.relative.append(segment);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

} // namespace orbik::files_api

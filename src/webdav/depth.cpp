/*
 * Trims a Depth header value and compares it whole against the known depths, so "01" gives
 * nullopt.
 */
#include "webdav/depth.hpp"

#include "http/field_values.hpp"
#include "http/headers.hpp"

namespace orbik::webdav {

std::optional<Depth> parse_depth(std::string_view value, InfinitySpelling spelling) noexcept
{
    value = http::trim(value);
    if (value == "0") return Depth::zero;
    if (value == "1") return Depth::one;
    // Under first_letter_either_case, "INFINITY" matches neither spelling and ends as nullopt.
    const bool infinity = spelling == InfinitySpelling::any_case ? http::header_name_equals(value, "infinity")
                                                                 : value == "infinity" || value == "Infinity";
    if (infinity) return Depth::infinity;
    return std::nullopt;
}

} // namespace orbik::webdav

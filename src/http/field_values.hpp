#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orbik::http {

// |text| without the spaces and tabs around it, which are not part of a field value.
inline std::string_view trim(std::string_view text) noexcept
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A decimal number as header values write one: one or more ASCII digits and nothing else (no
// sign, no spaces); empty when |text| is not one or the value does not fit 64 bits.
inline std::optional<std::uint64_t> parse_decimal(std::string_view text) noexcept
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

} // namespace orbik::http

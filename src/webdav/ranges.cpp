#include "webdav/ranges.hpp"

#include "webdav/header_text.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace orbik::webdav {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

RangeRequest parse_range(std::string_view value, std::uint64_t size)
{
    RangeRequest whole;
    auto equals = value.find('=');
    if (equals == std::string_view::npos || !equals_ignoring_case(trim(value.substr(0, equals)), "bytes")) return whole;
    std::string_view rest = value.substr(equals + 1);
    RangeRequest out;
    bool any_spec = false;
    while (true) {
        auto comma = rest.find(',');
        std::string_view range_text = trim(rest.substr(0, comma));
        if (!range_text.empty()) {
            any_spec = true;
            auto dash = range_text.find('-');
            if (dash == std::string_view::npos) return whole;
            std::string_view first_text = range_text.substr(0, dash);
            std::string_view last_text = range_text.substr(dash + 1);
            if (first_text.empty()) {
                auto suffix = parse_number(last_text);
                if (!suffix) return whole;
                if (*suffix > 0 && size > 0)
                    out.ranges.push_back({size - std::min(*suffix, size), size - 1});
            } else {
                auto first = parse_number(first_text);
                if (!first) return whole;
                std::uint64_t last = size == 0 ? 0 : size - 1;
                if (!last_text.empty()) {
                    auto parsed_last = parse_number(last_text);
                    if (!parsed_last || *parsed_last < *first) return whole;
                    last = std::min(last, *parsed_last);
                }
                if (*first < size) out.ranges.push_back({*first, last});
            }
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (!any_spec) return whole;
    out.kind = out.ranges.empty() ? RangeRequest::Kind::unsatisfiable : RangeRequest::Kind::satisfiable;
    return out;
}

std::string content_range(const ByteRange& range, std::uint64_t size)
{
    std::string out = "bytes ";
    out.append(std::to_string(range.first));
    out.push_back('-');
    out.append(std::to_string(range.last));
    out.push_back('/');
    out.append(std::to_string(size));
    return out;
}

} // namespace orbik::webdav

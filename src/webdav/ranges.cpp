#include "webdav/ranges.hpp"

#include "http/field_values.hpp"
#include "http/headers.hpp"
#include "webdav/errors.hpp"

#include <algorithm>
#include <optional>

namespace orbik::webdav {

namespace {

// Merges the ranges that overlap or touch; each merged range is placed where the earliest
// asked of its members was.
std::vector<ByteRange> coalesce(const std::vector<ByteRange>& asked)
{
    // Indexes are sorted instead of the ranges, so each keeps its place in the request. Asked
    // 50-59, 0-9, 55-70: by start the merge gives 0-9 (place 1) and 50-70 (place 0), and the
    // second sort returns 50-70, 0-9.
    std::vector<std::size_t> by_start(asked.size());
    for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
    std::sort(by_start.begin(), by_start.end(),
              [&](std::size_t a, std::size_t b) { return asked[a].first < asked[b].first; });
    struct Merged {
        ByteRange range;
        std::size_t asked_at;
    };
    std::vector<Merged> merged;
    for (std::size_t i : by_start) {
        const ByteRange& r = asked[i];
        // The + 1 joins neighbours such as 0-4 and 5-9. It cannot wrap, because parse_range keeps
        // |last| below the size.
        if (!merged.empty() && r.first <= merged.back().range.last + 1) {
            auto& m = merged.back();
            m.range.last = std::max(m.range.last, r.last);
            m.asked_at = std::min(m.asked_at, i);
        } else {
            merged.push_back({r, i});
        }
    }
    std::sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.asked_at < b.asked_at; });
    std::vector<ByteRange> out;
    out.reserve(merged.size());
    for (const auto& m : merged) out.push_back(m.range);
    return out;
}

} // namespace

RangeRequest parse_range(std::string_view value, std::uint64_t size)
{
    RangeRequest whole;
    auto equals = value.find('=');
    if (equals == std::string_view::npos || !http::header_name_equals(http::trim(value.substr(0, equals)), "bytes"))
        return whole;
    std::string_view rest = value.substr(equals + 1);
    RangeRequest out;
    bool any_spec = false;
    while (true) {
        auto comma = rest.find(',');
        std::string_view range_text = http::trim(rest.substr(0, comma));
        if (!range_text.empty()) {
            any_spec = true;
            auto dash = range_text.find('-');
            if (dash == std::string_view::npos) return whole;
            std::string_view first_text = range_text.substr(0, dash);
            std::string_view last_text = range_text.substr(dash + 1);
            if (first_text.empty()) {
                auto suffix = http::parse_decimal(last_text);
                if (!suffix) return whole;
                if (*suffix > 0 && size > 0) out.ranges.push_back({size - std::min(*suffix, size), size - 1});
            } else {
                auto first = http::parse_decimal(first_text);
                if (!first) return whole;
                std::uint64_t last = size == 0 ? 0 : size - 1;
                if (!last_text.empty()) {
                    auto parsed_last = http::parse_decimal(last_text);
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
    if (out.ranges.empty()) {
        out.kind = RangeRequest::Kind::unsatisfiable;
        return out;
    }
    std::uint64_t total = 0;
    for (const auto& r : out.ranges) {
        if (r.length() > size - total) return whole;
        total += r.length();
    }
    out.ranges = coalesce(out.ranges);
    if (out.ranges.size() > k_max_ranges) return whole;
    out.kind = RangeRequest::Kind::satisfiable;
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

http::Response range_not_satisfiable(std::uint64_t size)
{
    http::Response r = plain_status(416);
    r.headers.add("content-range", "bytes */" + std::to_string(size));
    return r;
}

} // namespace orbik::webdav

#include "webdav/conditionals.hpp"

#include "http/field_values.hpp"
#include "http/http_dates.hpp"
#include "webdav/properties.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orbik::webdav {

using http::parse_http_date;

namespace {

// Whether any entity tag in the comma-separated lists of every |name| header matches |tag|
// (quoted). Strong comparison refuses weak tags; weak comparison ignores the "W/".
bool list_matches(const http::Headers& headers, std::string_view name, const std::string& tag, bool strong)
{
    for (const auto& h : headers) {
        if (!http::header_name_equals(h.name, name)) continue;
        std::string_view rest = h.value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view item = http::trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (item == "*") return true;
            bool weak = item.starts_with("W/");
            if (weak) {
                if (strong) continue;
                item.remove_prefix(2);
            }
            if (item == tag) return true;
        }
    }
    return false;
}

std::optional<std::int64_t> date_header(const http::Headers& headers, std::string_view name)
{
    auto value = headers.get(name);
    if (!value) return std::nullopt;
    return parse_http_date(http::trim(*value));
}

} // namespace

std::string quoted_entity_tag(const storage::ResourceInfo& current)
{
    std::string tag = "\"";
    append_entity_tag(tag, current);
    tag.push_back('"');
    return tag;
}

bool has_preconditions(const http::Headers& headers)
{
    return headers.contains("if-match") || headers.contains("if-none-match") || headers.contains("if-modified-since") ||
        headers.contains("if-unmodified-since");
}

Precondition evaluate_preconditions(const http::Headers& headers, const storage::ResourceInfo* current, bool is_read)
{
    std::string tag = current ? quoted_entity_tag(*current) : std::string();
    if (headers.contains("if-match")) {
        if (!current || !list_matches(headers, "if-match", tag, true)) return Precondition::failed;
    } else if (auto since = date_header(headers, "if-unmodified-since"); since && current) {
        if (current->modified.seconds > *since) return Precondition::failed;
    }
    if (headers.contains("if-none-match")) {
        if (current && list_matches(headers, "if-none-match", tag, false))
            return is_read ? Precondition::not_modified : Precondition::failed;
    } else if (is_read) {
        if (auto since = date_header(headers, "if-modified-since"); since && current) {
            if (current->modified.seconds <= *since) return Precondition::not_modified;
        }
    }
    return Precondition::proceed;
}

bool if_range_holds(const http::Headers& headers, const storage::ResourceInfo& current)
{
    auto value = headers.get("if-range");
    if (!value) return true;
    std::string_view v = http::trim(*value);
    if (v.starts_with('"')) return v == quoted_entity_tag(current);
    auto date = parse_http_date(v);
    return date && *date == current.modified.seconds;
}

} // namespace orbik::webdav

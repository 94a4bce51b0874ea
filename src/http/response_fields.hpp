#pragma once

#include "http/headers.hpp"
#include "http/message.hpp"

#include <string>
#include <string_view>

namespace orbik::http {

// The rules both protocol front ends follow when they turn a Response into fields.

// True for statuses whose responses never carry a body or a content-length.
constexpr bool status_has_no_body(unsigned status) noexcept
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Whether body bytes follow the header: never for HEAD, for a status that forbids a body, or
// for an empty body. "content-length" still announces the body a HEAD answer leaves out.
inline bool carries_body(const Response& response, bool is_head)
{
    return !is_head && !status_has_no_body(response.status) && response.body.size() > 0;
}

// Appends |name| to |out| in lower case: both protocol front ends send lower-case names.
void append_lower(std::string& out, std::string_view name);
// Lower-cases the ASCII capitals in [first, last).
void lower_in_place(char* first, char* last) noexcept;
// True when |text| holds an ASCII capital letter.
bool has_ascii_upper(std::string_view text) noexcept;

// Fields that belong to the framing of one connection (its length, persistence, date), which
// each protocol writes itself: a handler's own copy is never passed on. Inline: every field of
// every response passes through here.
inline bool is_framing_field(std::string_view name) noexcept
{
    // By length first: nearly every field is none of these, and that is seen at once.
    switch (name.size()) {
    case 4: return header_name_equals(name, "date");
    case 10: return header_name_equals(name, "connection") || header_name_equals(name, "keep-alive");
    case 7: return header_name_equals(name, "upgrade");
    case 14: return header_name_equals(name, "content-length");
    case 16: return header_name_equals(name, "proxy-connection");
    case 17: return header_name_equals(name, "transfer-encoding");
    default: return false;
    }
}

} // namespace orbik::http

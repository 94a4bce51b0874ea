#pragma once

#include "http/message.hpp"

#include <string>
#include <string_view>

namespace orbik::http {

// True for statuses whose responses never carry a body or a content-length.
constexpr bool status_has_no_body(unsigned status) noexcept
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Appends |name| to |out| in lower case: both protocol front ends send lower-case names.
void append_lower(std::string& out, std::string_view name);
// True when |text| holds an ASCII capital letter.
bool has_ascii_upper(std::string_view text) noexcept;

// Fields that belong to the framing of one connection (its length, persistence, date), which
// each protocol writes itself: a handler's own copy is never passed on.
bool is_framing_field(std::string_view name) noexcept;

// The HTTP/1.1 status line and header block of |response| (ending with the blank line),
// with "content-length" (unless the status forbids it) and "date" added after the
// handler's fields.
std::string h1_header_block(const Response& response, bool keep_alive);
// The same into |out|, replacing its text: a connection reuses one buffer for all its answers.
void write_h1_header_block(const Response& response, bool keep_alive, std::string& out);

} // namespace orbik::http

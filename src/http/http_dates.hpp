#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbik::http {

// "Sun, 06 Nov 1994 08:49:37 GMT" (the IMF-fixdate of RFC 7231) for |seconds| since the epoch.
void append_http_date(std::string& out, std::int64_t seconds);
std::string http_date(std::int64_t seconds);
// The "date" field of a response sent now, in the same form; recomputed at most once a
// second per thread, and valid on that thread until its next call.
std::string_view current_http_date();

// "1994-11-06T08:49:37Z" (RFC 3339, whole seconds, UTC).
void append_rfc3339(std::string& out, std::int64_t seconds);

// Seconds since the epoch for an HTTP date in any of the three forms RFC 7231 lets a
// recipient accept (IMF-fixdate, RFC 850, asctime); empty when it is none of them.
std::optional<std::int64_t> parse_http_date(std::string_view text);

} // namespace orbik::http

#pragma once

#include "http/headers.hpp"
#include "http/message.hpp"

#include <string_view>

namespace orbik::access {

// True when the first "Authorization" header carries HTTP Basic credentials (RFC 7617) equal
// to |user| and |pass|, byte for byte. Only the exact form is accepted: printable ASCII or tab,
// the case-sensitive prefix "Basic " with one space, canonical Base64, UTF-8 text split at its
// first ":". The comparison takes the same time whichever part differs, for equal lengths.
bool check_basic_credentials(const http::Headers& headers, std::string_view user, std::string_view pass);

// 401 with the challenge `Basic realm="WebDAV"` and the body "Unauthorized"; no content-type.
http::Response unauthorized_response();

} // namespace orbik::access

#pragma once

#include "http/headers.hpp"

#include <cstdint>

namespace orbik::files_api {

// Keeps other web sites the user visits from reading or writing files through the user's
// browser. The cross-origin layer answers every origin with "*", and a text/plain POST needs
// no preflight, so these routes judge the request themselves. It may go on when:
//  - its one Host (":authority" in HTTP/2) names this listener as 127.0.0.1, localhost or
//    [::1] with |port|, in any letter case, which defeats DNS rebinding;
//  - an Origin, if sent, is "http://" and one of those names;
//  - a Sec-Fetch-Site, if sent, is neither "cross-site" nor "same-site".
// Clients that send neither Origin nor Sec-Fetch-Site (scripts, curl) pass.
bool comes_from_own_pages(const http::Headers& headers, std::uint16_t port);

} // namespace orbik::files_api

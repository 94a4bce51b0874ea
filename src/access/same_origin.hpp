#pragma once

#include "http/headers.hpp"

#include <cstdint>
#include <string_view>

namespace orbik::access {

// The guard of the endpoints a page of another origin must not drive from a visitor's
// browser: the request's Host names the listener itself (127.0.0.1, localhost or [::1] with
// |port|), and an Origin, when the client sent one, is "http://" followed by one of those.
// A request without Origin comes from no page (a command-line client) and passes. Host and
// scheme compare without regard to case; nothing else is normalised.
bool is_same_origin_request(const http::Headers& headers, std::uint16_t port);

} // namespace orbik::access

#pragma once

#include "http/message.hpp"
#include "routes/app_state.hpp"

namespace orbik::webdav {

// The route handler of "/dav" and everything below it: the allow-list, then (unless guest
// access is on) the Basic credentials, then the WebDAV handler with the request unchanged.
boost::asio::awaitable<http::Response> dav_endpoint(const routes::AppState& state, http::Request& request);

} // namespace orbik::webdav

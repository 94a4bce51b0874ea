#pragma once

#include "access/ip_allow_list.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace orbik::webdav {

class WebDavHandler;

// The one account the endpoint asks for, unless guests are let in.
struct DavLogin {
    std::string_view user;
    std::string_view pass;
    bool guest_allowed = false;
};

// The route handler of "/dav" and everything below it: |allowed|, then (unless guests are let
// in) the Basic credentials of |login|, then |handler| with the request unchanged. The
// allow-list, the login's text and the handler are start-up state that outlives every request.
boost::asio::awaitable<http::Response> dav_endpoint(const access::IpAllowList& allowed, DavLogin login,
                                                    const WebDavHandler& handler, http::Request& request);

} // namespace orbik::webdav

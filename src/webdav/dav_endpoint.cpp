#include "webdav/dav_endpoint.hpp"

#include "access/basic_credentials.hpp"
#include "webdav/webdav_handler.hpp"

namespace orbik::webdav {

boost::asio::awaitable<http::Response> dav_endpoint(const access::IpAllowList& allowed, DavLogin login,
                                                    const WebDavHandler& handler, http::Request& request)
{
    if (!allowed.allows(request.peer)) co_return access::access_denied_response();
    if (!login.guest_allowed && !access::check_basic_credentials(request.headers, login.user, login.pass))
        co_return access::unauthorized_response();
    // The handler gets the request as received: method, full target with "/dav" and query,
    // every header in order, and the body still unread. Large file bodies come back as
    // streams and are sent as they are read rather than buffered whole.
    co_return co_await handler.handle(request);
}

} // namespace orbik::webdav

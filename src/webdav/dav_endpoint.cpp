#include "webdav/dav_endpoint.hpp"

#include "access/basic_credentials.hpp"
#include "access/ip_allow_list.hpp"
#include "webdav/webdav_handler.hpp"

namespace orbik::webdav {

boost::asio::awaitable<http::Response> dav_endpoint(const routes::AppState& state, http::Request& request)
{
    if (!state.allowed_ips.allows(request.peer)) co_return access::access_denied_response();
    if (!state.dav_guest && !access::check_basic_credentials(request.headers, state.dav_user, state.dav_pass))
        co_return access::unauthorized_response();
    // The handler gets the request as received: method, full target with "/dav" and query,
    // every header in order, and the body still unread. Large file bodies come back as
    // streams and are sent as they are read rather than buffered whole.
    co_return co_await state.dav_handler->handle(request);
}

} // namespace orbik::webdav

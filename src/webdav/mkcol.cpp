#include "webdav/errors.hpp"
#include "webdav/methods.hpp"
#include "webdav/request_body.hpp"

namespace orbik::webdav {

asio::awaitable<http::Response> serve_mkcol(DavRequest& request)
{
    // RFC 4918 9.3: a body we do not understand (we understand none) is 415.
    if (co_await has_body(request.http)) co_return plain_status(415);
    if (request.path.is_root()) co_return plain_status(405);
    auto made = co_await request.storage.create_collection(request.path.relative());
    if (!made) co_return storage_error_response(made.error());
    co_return plain_status(201);
}

} // namespace orbik::webdav

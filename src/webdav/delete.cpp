#include "webdav/errors.hpp"
#include "webdav/methods.hpp"
#include "webdav/multistatus.hpp"

namespace orbik::webdav {

asio::awaitable<http::Response> serve_delete(DavRequest& request)
{
    // Removing the root would take the served directory away from under the server.
    if (request.path.is_root()) co_return plain_status(403);
    auto removed = co_await request.storage.remove(request.path.relative());
    if (!removed) co_return storage_error_response(removed.error());
    if (removed->empty()) co_return plain_status(204);
    co_return failure_multistatus(*removed);
}

} // namespace orbik::webdav

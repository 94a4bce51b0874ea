/*
 * Builds bodiless responses for failures and for bare statuses. A storage error gets its number
 * from status_for, while storage_error_response decides from the same error whether the connection
 * stays open. These are two separate switches, so a new StorageError needs a decision in both.
 */
#include "webdav/errors.hpp"

namespace orbik::webdav {

using storage::StorageError;

http::Response plain_status(unsigned status)
{
    http::Response r;
    r.status = status;
    return r;
}

http::Response closing_status(unsigned status)
{
    http::Response r;
    r.status = status;
    r.headers.add("connection", "close");
    r.close_connection = true;
    return r;
}

unsigned status_for(StorageError error) noexcept
{
    switch (error) {
    case StorageError::not_found:
    case StorageError::outside_root: // a link leading out is served as if nothing were there
        return 404;
    case StorageError::no_parent: return 409;
    // serve_copy_move catches already_exists first and answers 412, so this 405 is for other
    // callers.
    case StorageError::already_exists: return 405;
    case StorageError::is_collection: return 405;
    case StorageError::permission_denied:
    case StorageError::overlapping: return 403;
    case StorageError::no_space: return 507;
    case StorageError::loop: return 508;
    case StorageError::name_too_long: return 414;
    case StorageError::too_large: return 413;
    case StorageError::not_supported: return 501;
    case StorageError::timed_out: return 504;
    case StorageError::io: return 500;
    }
    // Catches a value no case names, so a status is still returned.
    return 500;
}

http::Response storage_error_response(StorageError error)
{
    switch (error) {
    case StorageError::not_found:
    case StorageError::outside_root:
    case StorageError::no_parent:
    case StorageError::already_exists:
    case StorageError::is_collection:
    case StorageError::permission_denied:
    case StorageError::overlapping: return plain_status(status_for(error));
    // An error not listed above closes the connection: no_space, for example, becomes a 507 with
    // "connection: close".
    default: return closing_status(status_for(error));
    }
}

http::Response body_error_response(const http::BodyError& error)
{
    return closing_status(error.kind() == http::BodyError::Kind::too_large ? 413 : 400);
}

void add_no_cache_headers_for_404(http::Response& response, const http::Request& request)
{
    if (response.status != 404) return;
    auto agent = request.headers.get("user-agent");
    // The search is case-sensitive and matches anywhere in the value; without a User-Agent the
    // response stays as it is.
    if (!agent || agent->find("Microsoft") == std::string_view::npos) return;
    response.headers.add("cache-control", "no-store, no-cache, must-revalidate");
    response.headers.add("pragma", "no-cache");
    response.headers.add("expires", "0");
    response.headers.add("vary", "*");
}

} // namespace orbik::webdav

#include "files_api/errors.hpp"

namespace orbik::files_api {

using storage::StorageError;

namespace {

// Sets the header the client sees and the response's own flag together, so that the two agree.
http::Response closing(http::Response response)
{
    response.headers.add("connection", "close");
    response.close_connection = true;
    return response;
}

} // namespace

http::Response path_error_response(PathError) { return http::text_response(400, "Invalid path"); }

http::Response not_a_directory_response() { return http::text_response(400, "Not a directory"); }

http::Response is_a_directory_response() { return http::text_response(400, "Is a directory"); }

http::Response storage_error_response(StorageError error)
{
    // There is no default label, so a compiler can warn when a new StorageError has no case. The
    // io case, and a value outside the list, reach the 500 below.
    switch (error) {
    case StorageError::not_found:
    case StorageError::outside_root: // a link leading out looks like nothing at all
        return http::text_response(404, "Not found");
    case StorageError::is_collection: return is_a_directory_response();
    case StorageError::no_parent: return http::text_response(409, "A parent is a file");
    case StorageError::already_exists: return http::text_response(409, "Already exists");
    case StorageError::overlapping: // no file API call copies or moves
    case StorageError::permission_denied: return http::text_response(403, "Permission denied");
    case StorageError::name_too_long: return http::text_response(414, "Path too long");
    case StorageError::no_space: return closing(http::text_response(507, "Insufficient storage"));
    case StorageError::too_large: return closing(http::text_response(413, "File too large"));
    case StorageError::loop: return closing(http::text_response(508, "Too many links"));
    case StorageError::not_supported: return closing(http::text_response(501, "Not supported"));
    case StorageError::timed_out: return closing(http::text_response(504, "Storage timed out"));
    case StorageError::io: break;
    }
    return closing(http::text_response(500, "Storage failure"));
}

http::Response body_error_response(const http::BodyError& error)
{
    // Same status and text as StorageError::too_large, so a client sees one answer whichever layer
    // hit the limit.
    if (error.kind() == http::BodyError::Kind::too_large) return closing(http::text_response(413, "File too large"));
    return closing(http::text_response(400, "Incomplete request body"));
}

} // namespace orbik::files_api

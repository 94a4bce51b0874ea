#pragma once

#include "files_api/api_path.hpp"
#include "http/body.hpp"
#include "http/message.hpp"
#include "storage/storage_error.hpp"

namespace orbik::files_api {

// The one place where failures of these routes become answers: a status and a short
// text/plain text. Failures that may leave a request body half read, or that say the disk is
// in trouble, also close the connection.
http::Response path_error_response(PathError error);
http::Response storage_error_response(storage::StorageError error);
// A request body that could not be read: 413 when over the save limit, else 400.
http::Response body_error_response(const http::BodyError& error);
// A listing asked of a file, or a file operation asked of a directory.
http::Response not_a_directory_response();
http::Response is_a_directory_response();

} // namespace orbik::files_api

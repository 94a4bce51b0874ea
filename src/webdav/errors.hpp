#pragma once

#include "http/body.hpp"
#include "http/message.hpp"
#include "storage/storage_error.hpp"

namespace orbik::webdav {

// A status the handler chose itself (a refused header, a precondition, a method that does not
// apply): empty body, the connection stays open.
http::Response plain_status(unsigned status);

// A failure after which the connection is closed ("connection: close"), empty body.
http::Response closing_status(unsigned status);

// The one mapping from storage failures to responses. Not-found, forbidden and
// already-exists conditions keep the connection open; every other failure closes it.
http::Response storage_error_response(storage::StorageError error);
unsigned status_for(storage::StorageError error) noexcept;

// A request body that could not be read: 413 when too large, else 400; both close.
http::Response body_error_response(const http::BodyError& error);

// Clients whose User-Agent contains "Microsoft" cache failures unless told not to: adds the
// no-cache headers to a 404 answered to such a client.
void add_no_cache_headers_for_404(http::Response& response, const http::Request& request);

} // namespace orbik::webdav

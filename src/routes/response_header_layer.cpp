/*
 * Stamps fixed framing and credentials headers on a response; the router calls it after the
 * cross-origin step.
 */
#include "routes/response_header_layer.hpp"

namespace orbik::routes {

void apply_response_headers(http::Response& response)
{
    response.headers.set("x-frame-options", "ALLOWALL");
    response.headers.set("content-security-policy", "frame-ancestors *");
    response.headers.set("access-control-allow-credentials", "true");
}

} // namespace orbik::routes

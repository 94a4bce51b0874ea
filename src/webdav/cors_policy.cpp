/*
 * Supplies the cross-origin headers, either on a fresh empty response or on one that a wrapped
 * handler has already filled in.
 */
#include "webdav/cors_policy.hpp"

namespace orbik::webdav {

http::Response CorsPolicy::preflight_response() const
{
    // No status is set here, so the answer keeps the http::Response default.
    http::Response r;
    r.headers.add("access-control-allow-origin", "*");
    r.headers.add("vary", http::HeaderText::lasting(k_vary));
    r.headers.add("access-control-allow-methods", http::HeaderText::lasting(k_allow_methods));
    r.headers.add("access-control-allow-headers", "*");
    return r;
}

void CorsPolicy::decorate(http::Response& response) const
{
    response.headers.set("access-control-allow-origin", "*");
    response.headers.add("vary", http::HeaderText::lasting(k_vary));
}

} // namespace orbik::webdav

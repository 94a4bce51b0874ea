#pragma once

#include "http/message.hpp"

namespace orbik::webdav {

// The cross-origin layer around every route: answers every OPTIONS request itself (200, empty
// body, the allow-* headers) so that no handler, allow-list or credential check sees one, and
// marks every other response as readable from any origin.
class CorsPolicy {
public:
    static constexpr std::string_view k_allow_methods =
        "GET,POST,DELETE,OPTIONS,PUT,PROPFIND,PROPPATCH,MKCOL,COPY,MOVE,LOCK,UNLOCK";
    static constexpr std::string_view k_vary = "origin, access-control-request-method, access-control-request-headers";

    // The answer to an OPTIONS request.
    http::Response preflight_response() const;
    // Adjusts the response a wrapped handler returned.
    void decorate(http::Response& response) const;
};

} // namespace orbik::webdav

#pragma once

#include "http/message.hpp"
#include "routes/app_state.hpp"
#include "webdav/cors_policy.hpp"

#include <memory>

namespace orbik::routes {

// The request dispatcher: the route table with the response-header layer and the
// cross-origin layer around every entry. Paths compare byte for byte with the received
// target's path (no decoding, case-sensitive, query excluded).
http::Handler build_router(std::shared_ptr<const AppState> state, webdav::CorsPolicy cors);

} // namespace orbik::routes

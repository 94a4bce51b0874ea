#pragma once

#include "http/message.hpp"

namespace orbik::routes {

// Sets the three headers every response of the route table carries, replacing any value of
// the same name so each occurs once. The outermost layer: it acts last on every response.
void apply_response_headers(http::Response& response);

} // namespace orbik::routes

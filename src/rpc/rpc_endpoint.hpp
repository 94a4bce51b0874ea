#pragma once

#include "http/message.hpp"
#include "routes/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace orbik::rpc {

// POST /rpc. Forwarding to the back-end service does not exist yet, so every accepted call
// gets one fixed JSON-RPC "internal error" reply (200, text/plain). The body is still read
// whole, up to 2 MiB, and must be UTF-8; it is not parsed. Refusals: 403 for a client outside
// the allow-list (the body is then not read), 413 for a body over the limit, 400 for a body
// that could not be read or is not UTF-8.
boost::asio::awaitable<http::Response> rpc_endpoint(const routes::AppState& state, http::Request& request);
// The same answer without waiting, when the body has already arrived whole; nullopt otherwise.
std::optional<http::Response> rpc_answer_at_once(const routes::AppState& state, http::Request& request);

} // namespace orbik::rpc

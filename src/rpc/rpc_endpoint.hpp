#pragma once

#include "access/ip_allow_list.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace orbik::rpc {

// POST /rpc. Forwarding to the back-end service does not exist yet, so every accepted call
// gets one fixed JSON-RPC "internal error" reply (200, text/plain). The body is still read
// whole, up to 2 MiB, and must be UTF-8; it is not parsed. Refusals: 403 for a client that
// |allowed| refuses (the body is then not read), 413 for a body over the limit, 400 for a body
// that could not be read or is not UTF-8.
boost::asio::awaitable<http::Response> rpc_endpoint(const access::IpAllowList& allowed, http::Request& request);
// The same answer without waiting, when the body has already arrived whole; nullopt otherwise.
std::optional<http::Response> rpc_answer_at_once(const access::IpAllowList& allowed, http::Request& request);

} // namespace orbik::rpc

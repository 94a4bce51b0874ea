#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orbik::http {

// Tells HTTP/2 (the client preface on the first bytes) from HTTP/1.1 and serves the
// connection with the matching front end; the bytes read to decide are handed on.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler);

} // namespace orbik::http

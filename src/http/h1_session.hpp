#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace orbik::http {

// Serves HTTP/1.1 requests on |socket| until either side closes. |buffer| holds bytes the
// protocol detector already read. Every request that parses goes to |handler|; one that does
// not gets a bare 400 from here and the connection is closed.
asio::awaitable<void> serve_h1(asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer, const Handler& handler);

} // namespace orbik::http

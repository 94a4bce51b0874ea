#pragma once

#include "http/connection_watch.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace orbik::http {

// Serves HTTP/1.1 requests on |socket| until either side closes. |buffer| holds bytes the
// protocol detector already read. Every request that parses goes to |handler|; one that does
// not gets a bare 400 from here and the connection is closed. Phases are reported to |watch|,
// which may close the socket when a time limit runs out.
asio::awaitable<void> serve_h1(asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer, const Handler& handler,
                               ConnectionWatch& watch);

} // namespace orbik::http

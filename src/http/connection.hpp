#pragma once

#include "http/connection_registry.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orbik::http {

// Tells HTTP/2 (the client preface on the first bytes) from HTTP/1.1 and serves the
// connection with the matching front end; the bytes read to decide are handed on. The
// connection is watched by |loop|, the loop it runs on, for its time limits.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler,
                                       LoopConnections& loop);

} // namespace orbik::http

#pragma once

#include "http/connection_watch.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace orbik::http {

// Serves cleartext HTTP/2 on |socket| until either side ends the connection. |initial| holds
// the bytes the protocol detector already read (the client preface at least). Phases are
// reported to |watch|: idle while no stream is open, and ended with GOAWAY when that lasts.
asio::awaitable<void> serve_h2(asio::ip::tcp::socket socket, std::string initial, const Handler& handler,
                               ConnectionWatch& watch);

} // namespace orbik::http

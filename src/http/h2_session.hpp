#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace orbik::http {

// Serves cleartext HTTP/2 on |socket| until either side ends the connection. |initial| holds
// the bytes the protocol detector already read (the client preface at least).
asio::awaitable<void> serve_h2(asio::ip::tcp::socket socket, std::string initial, const Handler& handler);

} // namespace orbik::http

#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orbik::http {

// A protocol that continues on the connection once a request has been answered with a
// switch (a WebSocket upgrade). A handler may attach one to its response only when the
// request says the transport allows it (Request::can_take_over); other transports never see one.
class ConnectionTakeover {
public:
    virtual ~ConnectionTakeover() = default;

    // Runs on the connection's loop and owns |socket| from here on; the HTTP session ends
    // when this returns. |request| is the request that asked for the switch; |answer| is the
    // response the handler and the layers made for it, whose status and headers the new
    // protocol's handshake answer should carry. Throws nothing.
    virtual asio::awaitable<void> run(asio::ip::tcp::socket socket, Request& request, Response& answer) = 0;
};

} // namespace orbik::http

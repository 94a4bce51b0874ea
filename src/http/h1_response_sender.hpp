#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace orbik::http {

// Writes |response| in HTTP/1.1 framing. A streamed body's first bytes are read before the
// header goes out, so a failure there still becomes a 500; a failure later ends the
// connection (returns false), since the announced length can no longer be met.
// |head| is the connection's buffer for the header block, reused from answer to answer.
asio::awaitable<bool> send_h1_response(asio::ip::tcp::socket& socket, Response& response, bool is_head, bool keep_alive,
                                       std::string& head);

// Writes the header block of |response|, which has no body, announcing that the connection
// closes: for an answer after which nothing more is read. A write failure is not reported,
// since the connection ends either way.
asio::awaitable<void> send_h1_closing_head(asio::ip::tcp::socket& socket, const Response& response);

} // namespace orbik::http

#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orbik::http {

// Runs |handler|'s immediate part; nullopt when the request needs its asynchronous part.
// An exception escaping either becomes an empty 500 so that no request is left without an
// answer.
std::optional<Response> answer_at_once(const Handler& handler, Request& request);
asio::awaitable<Response> invoke_handler(const Handler& handler, Request& request);

// Writes |response| in HTTP/1.1 framing. A streamed body's first bytes are read before the
// header goes out, so a failure there still becomes a 500; a failure later ends the
// connection (returns false), since the announced length can no longer be met.
// |head| is the connection's buffer for the header block, reused from answer to answer.
asio::awaitable<bool> send_h1_response(asio::ip::tcp::socket& socket, Response& response, bool is_head,
                                       bool keep_alive, std::string& head);

// Size of the pieces a streamed body is read and sent in.
inline constexpr std::size_t k_stream_chunk = 64 * 1024;

} // namespace orbik::http

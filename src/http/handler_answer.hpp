#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <span>

namespace orbik::http {

// How both protocol front ends get an answer to send: no failure of a handler, and no failure
// to read a streamed body before its status goes out, leaves a request without one.

// The answer that takes the place of one that failed: 500, empty, and on HTTP/1.1 the last
// on its connection.
Response server_error();

// Runs |handler|'s immediate part; nullopt when the request needs its asynchronous part.
// An exception escaping either becomes server_error().
std::optional<Response> answer_at_once(const Handler& handler, Request& request);
asio::awaitable<Response> invoke_handler(const Handler& handler, Request& request);

// Size of the pieces a streamed body is read and sent in.
inline constexpr std::size_t k_stream_chunk = 64 * 1024;

// Reads |stream| into |piece| until it is full; returns the bytes read. Fewer than
// piece.size() means the stream failed or ended short of its announced length. A body's first
// piece is read this way before its status goes out, so that such a failure is still answered
// with server_error(); later, the answer can only be cut off.
asio::awaitable<std::size_t> read_piece(BodyStream& stream, std::span<char> piece);

} // namespace orbik::http

#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace orbik::http {

// How far send_h1_response_at_once got with a response it could not finish.
struct H1SendProgress {
    bool head_written = false; // |head| holds the header block, and |sent| of it and the body are out
    std::size_t sent = 0;
};

// Writes |response| in HTTP/1.1 framing, in two steps: this one, then send_h1_response_rest
// unless this one finished. |head| is the connection's buffer for the header block, reused from
// answer to answer.
//
// This step sends an in-memory response with non-blocking writes when the socket takes it
// whole, as it does nearly every small answer. That costs no coroutine frame and no queued
// completion, and the response's memory is free again before the loop turns to another
// connection: with many connections, answers waiting for their completions would each hold
// memory gone cold by then.
// Returns whether it went out (false: the connection failed); nullopt when it must wait, and
// then send_h1_response_rest finishes it from |progress|.
std::optional<bool> send_h1_response_at_once(asio::ip::tcp::socket& socket, const Response& response, bool is_head,
                                             bool keep_alive, std::string& head, H1SendProgress& progress);

// Sends what send_h1_response_at_once left of |response|: the rest of an in-memory one, or a
// response streamed or sent from its file. A streamed body's first bytes are read before the
// header goes out, so a failure there still becomes a 500; a failure later ends the connection
// (returns false), since the announced length can no longer be met.
asio::awaitable<bool> send_h1_response_rest(asio::ip::tcp::socket& socket, Response& response, bool is_head,
                                            bool keep_alive, std::string& head, H1SendProgress progress);

// Writes the header block of |response|, which has no body, announcing that the connection
// closes: for an answer after which nothing more is read. A write failure is not reported,
// since the connection ends either way.
asio::awaitable<void> send_h1_closing_head(asio::ip::tcp::socket& socket, const Response& response);

} // namespace orbik::http

#pragma once

// Runs one HTTP connection over a connected socket pair: the client side sends |input|,
// half-closes and reads until the server closes; the server side is serve_connection with a
// small handler whose behaviour the request path picks, so that streamed bodies, unread
// uploads, early closes and failing handlers all get exercised. Returns once the
// io_context has no more work, which a connection that never ends turns into a hang.

#include "http/body.hpp"
#include "http/connection.hpp"
#include "http/connection_registry.hpp"
#include "http/message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orbik::fuzz {

namespace asio = boost::asio;
using http::Request;
using http::Response;

// A response body that arrives in pieces, and fails after |fail_after| bytes when asked to.
class PatternStream final : public http::BodyStream {
public:
    PatternStream(std::uint64_t length, std::uint64_t fail_after) : length_(length), fail_after_(fail_after) {}
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        if (produced_ >= fail_after_) throw std::runtime_error("storage failed");
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>({buf.size(), length_ - produced_, 7000}));
        std::fill_n(buf.data(), n, 'x');
        produced_ += n;
        co_return n;
    }

private:
    std::uint64_t length_;
    std::uint64_t fail_after_;
    std::uint64_t produced_ = 0;
};

inline asio::awaitable<Response> fuzz_handler(Request& request)
{
    constexpr std::size_t k_body_limit = 256 * 1024;
    const std::string_view path = request.path();
    const char mode = path.size() > 1 ? path[1] : '/';
    switch (mode) {
    case 'n': // leave the upload unread
        co_return http::text_response(200, "unread");
    case 'e': throw std::runtime_error("handler failed");
    case 'c': {
        auto r = http::text_response(500, "closing");
        r.close_connection = true;
        co_return r;
    }
    case 's':
    case 'f': {
        Response r;
        constexpr std::uint64_t k_length = 150 * 1024;
        r.body = http::Body::streamed(std::make_shared<PatternStream>(k_length, mode == 'f' ? 70 * 1024 : k_length),
                                      k_length);
        co_return r;
    }
    default: break;
    }
    std::string body;
    try {
        body = co_await http::read_whole_body(*request.body, k_body_limit);
    } catch (const http::BodyError& e) {
        co_return http::text_response(e.kind() == http::BodyError::Kind::too_large ? 413 : 400, e.what());
    }
    Response r = http::text_response(200, request.method + " " + request.target + " " + std::to_string(body.size()));
    for (const auto& h : request.headers) r.headers.add("x-echo", h.name);
    co_return r;
}

inline asio::awaitable<void> play_client(asio::local::stream_protocol::socket& client, std::string_view input)
{
    auto use = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_write(client, asio::buffer(input.data(), input.size()), use);
    boost::system::error_code ignored;
    client.shutdown(asio::socket_base::shutdown_send, ignored);
}

inline asio::awaitable<void> drain_client(asio::local::stream_protocol::socket& client)
{
    std::array<char, 16384> scratch;
    for (;;) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
    }
}

inline void run_connection(std::string_view input)
{
    static const auto handler = std::make_shared<const http::Handler>(fuzz_handler);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();

    asio::io_context io;
    asio::ip::tcp::socket server(io);
    server.assign(asio::ip::tcp::v4(), fds[0]);
    asio::local::stream_protocol::socket client(io);
    client.assign(asio::local::stream_protocol(), fds[1]);

    // Its limits are never checked: no check_limits() runs, so io.run() ends with the connection.
    http::LoopConnections loop(io, http::k_connection_limits);
    asio::co_spawn(io, http::serve_connection(std::move(server), handler, loop), [](std::exception_ptr e) {
        if (e) std::abort(); // the transport must turn every failure into an answer or a close
    });
    asio::co_spawn(io, play_client(client, input), asio::detached);
    asio::co_spawn(io, drain_client(client), asio::detached);
    io.run();
}

} // namespace orbik::fuzz

#include "http/connection.hpp"

#include "http/h1_session.hpp"
#include "http/h2_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace orbik::http {

namespace {
constexpr std::string_view k_h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t k_first_read = 16 * 1024;
// The kernel would grow a connection's send buffer to megabytes; one send then queues a whole
// large answer, and most of it leaves from the client's acknowledgements, on the client's CPUs,
// instead of from our send calls on ours. On loopback a quarter MiB keeps the pipe full, and it
// bounds the kernel memory each connection can pin.
constexpr int k_send_buffer = 256 * 1024;
} // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler,
                                       LoopConnections& loop)
{
    ConnectionWatch watch(loop);
    auto attached = watch.attach([&socket](bool) {
        boost::system::error_code ignored;
        socket.close(ignored);
    });
    boost::system::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // A client that stops taking a response leaves bytes unsent; the kernel then ends the
    // connection, and the write waiting on it fails. Reading slowly is progress and resets it.
    const auto send_limit = static_cast<unsigned>(loop.limits().send_progress.count());
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &send_limit, sizeof send_limit);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &k_send_buffer, sizeof k_send_buffer);
    boost::beast::flat_buffer buffer;
    for (;;) {
        auto data = buffer.cdata();
        std::string_view seen(static_cast<const char*>(data.data()), data.size());
        std::size_t n = std::min(seen.size(), k_h2_preface.size());
        if (seen.substr(0, n) != k_h2_preface.substr(0, n)) {
            co_await serve_h1(std::move(socket), std::move(buffer), *handler, watch);
            co_return;
        }
        if (seen.size() >= k_h2_preface.size()) {
            co_await serve_h2(std::move(socket), std::string(seen), *handler, watch);
            co_return;
        }
        auto [rec, got] =
            co_await socket.async_read_some(buffer.prepare(k_first_read), asio::as_tuple(asio::use_awaitable));
        if (rec) co_return;
        buffer.commit(got);
    }
}

} // namespace orbik::http

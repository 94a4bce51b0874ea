/*
 * Hands the socket to a shared connection object and awaits its run, holding a reference until
 * that coroutine finishes.
 */
#include "http/h2_session.hpp"

#include "http/h2_connection.hpp"

namespace orbik::http {

asio::awaitable<void> serve_h2(asio::ip::tcp::socket socket, std::string initial, const Handler& handler,
                               ConnectionWatch& watch)
{
    auto connection = std::make_shared<H2Connection>(std::move(socket), handler, watch);
    co_await connection->run(std::move(initial));
}

} // namespace orbik::http

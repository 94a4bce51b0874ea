#pragma once

#include "http/connection_limits.hpp"
#include "http/connection_registry.hpp"
#include "http/message.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace orbik::http {

// The network runtime: one single-threaded event loop per worker thread. Connections are
// spread over the loops as they are accepted and stay on theirs, so a connection's
// coroutines never run concurrently with each other.
class Server {
public:
    static constexpr int k_listen_backlog = 128;

    // |workers| 0 means one per processor this process may run on. |limits| are the time
    // limits on connections; only in-process tests pass other than the defaults.
    explicit Server(std::size_t workers = 0, const ConnectionLimits& limits = k_connection_limits);
    ~Server();

    // Creates the listening socket (non-blocking, close-on-exec, SO_REUSEADDR, backlog 128)
    // bound to |endpoint|. Port 0 picks a free port.
    std::error_code listen(const asio::ip::tcp::endpoint& endpoint);
    asio::ip::tcp::endpoint local_endpoint() const;

    // Accepts and serves connections with |handler| until stop(); blocks the calling thread,
    // which becomes one of the workers.
    void run(Handler handler);
    // Starts run() on background threads and returns at once (for in-process tests).
    void start(Handler handler);
    void stop();

    std::size_t worker_count() const { return loops_.size(); }

private:
    void spawn_acceptor();
    void spawn_limit_checks();

    // Outlives the loops: connections still pending when a loop is destroyed leave it then.
    std::unique_ptr<ConnectionRegistry> registry_;
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<const Handler> handler_;
    std::vector<std::thread> threads_;
};

} // namespace orbik::http

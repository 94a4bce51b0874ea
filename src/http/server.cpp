/*
 * Runs the listening socket and a set of single-threaded event loops. listen() must succeed before
 * run() or start(), which store the handler, queue the accept loop on the first loop and one limit
 * check on each loop, then set the loops running. The accept loop deals new sockets out in turn,
 * and each connection's coroutine is spawned on the loop its socket belongs to. stop() halts the
 * loops and joins the threads started here.
 */
#include "http/server.hpp"

#include "http/connection.hpp"
#include "http/descriptor_budget.hpp"
#include "runtime/processors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orbik::http {

using asio::ip::tcp;

Server::Server(std::size_t workers, const ConnectionLimits& limits)
{
    if (workers == 0) workers = runtime::available_processors();
    loops_.reserve(workers);
    // An io_context cannot be moved, so the vector holds pointers; the hint of 1 tells Asio that a
    // single thread runs each loop.
    for (std::size_t i = 0; i < workers; ++i) loops_.push_back(std::make_unique<asio::io_context>(1));
    registry_ = std::make_unique<ConnectionRegistry>(loops_, limits);
}

Server::~Server() { stop(); }

std::error_code Server::listen(const tcp::endpoint& endpoint)
{
    auto fail = [](int fd) {
        // errno is read before close(), which may overwrite it.
        std::error_code ec(errno, std::system_category());
        if (fd >= 0) ::close(fd);
        return ec;
    };
    const int family = endpoint.protocol().family();
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd);
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(fd);
    if (::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) return fail(fd);
    if (::listen(fd, k_listen_backlog) != 0) return fail(fd);
    acceptor_ = std::make_unique<tcp::acceptor>(*loops_.front());
    boost::system::error_code ec;
    // On success the acceptor owns the descriptor and closes it; on failure it is still ours to
    // close.
    acceptor_->assign(endpoint.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::error_code(ec.value(), std::system_category());
    }
    return {};
}

// Needs a successful listen() first. After binding port 0 this reports the port the kernel picked.
tcp::endpoint Server::local_endpoint() const { return acceptor_->local_endpoint(); }

namespace {

// These errors concern one client that went away while queued, not the listener, so the accept
// loop retries without a delay.
bool is_peer_failure(const boost::system::error_code& ec)
{
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
        ec == asio::error::connection_refused;
}

// Covers both limits: the process's own (EMFILE) and the system-wide one (ENFILE).
bool is_out_of_descriptors(const boost::system::error_code& ec)
{
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

// The references point at Server members, which must outlive this coroutine; the handler is held
// by shared ownership instead.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::vector<std::unique_ptr<asio::io_context>>& loops,
                                  std::shared_ptr<const Handler> handler, ConnectionRegistry& registry)
{
    DescriptorBudget budget(registry);
    constexpr std::chrono::seconds k_accept_retry_delay{1};
    asio::steady_timer delay(acceptor.get_executor());
    // Lets accept() below report an empty backlog instead of waiting for a connection.
    boost::system::error_code not_blocking;
    acceptor.non_blocking(true, not_blocking);
    std::size_t next = 0;
    auto start = [&](auto socket) {
        // The socket was accepted onto loops[next], so the registry entry has to be taken before
        // next advances. With three loops the order is 0, 1, 2, 0; a failed accept does not use up
        // a turn.
        LoopConnections& loop = registry.loop(next);
        next = (next + 1) % loops.size();
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        // Must come before the move below, after which the socket no longer holds the descriptor.
        budget.accepted(socket.native_handle());
        auto ex = socket.get_executor();
        // This lambda runs on the first loop; spawning on the socket's executor hands the
        // connection over to its own loop's thread.
        asio::co_spawn(ex, serve_connection(std::move(socket), handler, loop), asio::detached);
    };
    for (;;) {
        auto [ec, socket] =
            co_await acceptor.async_accept(loops[next]->get_executor(), asio::as_tuple(asio::use_awaitable));
        // Closing the acceptor is the one way out; an abort while it is still open is treated as
        // any other error.
        if (ec == asio::error::operation_aborted && !acceptor.is_open()) co_return;
        if (ec) {
            if (is_peer_failure(ec)) continue;
            if (is_out_of_descriptors(ec)) budget.exhausted(Server::k_listen_backlog);
            // Out of descriptors and the like: back off instead of spinning.
            delay.expires_after(k_accept_retry_delay);
            co_await delay.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        start(std::move(socket));
        // A burst of clients fills the backlog faster than one accept per turn of this loop
        // empties it, and the kernel drops what does not fit: take all that wait now. An
        // error here is met again, and handled, by the next async_accept.
        if (not_blocking) continue;
        for (;;) {
            boost::system::error_code more;
            auto waiting = acceptor.accept(loops[next]->get_executor(), more);
            if (more) break;
            start(std::move(waiting));
        }
    }
}

} // namespace

void Server::spawn_acceptor()
{
    // The handler pointer is copied into the coroutine here, so handler_ must be set before this
    // call.
    asio::co_spawn(*loops_.front(), accept_loop(*acceptor_, loops_, handler_, *registry_), asio::detached);
}

void Server::spawn_limit_checks()
{
    for (std::size_t i = 0; i < loops_.size(); ++i)
        asio::co_spawn(*loops_[i], registry_->loop(i).check_limits(), asio::detached);
}

void Server::run(Handler handler)
{
    handler_ = std::make_shared<const Handler>(std::move(handler));
    spawn_acceptor();
    spawn_limit_checks();
    // Without a guard, run() would return as soon as a loop had no work left, and that loop would
    // then serve nothing.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (auto& loop : loops_) guards.push_back(asio::make_work_guard(*loop));
    // Starts at 1 because the calling thread runs loop 0: four workers mean three new threads.
    for (std::size_t i = 1; i < loops_.size(); ++i) threads_.emplace_back([loop = loops_[i].get()] { loop->run(); });
    loops_.front()->run();
}

void Server::start(Handler handler)
{
    handler_ = std::make_shared<const Handler>(std::move(handler));
    spawn_acceptor();
    spawn_limit_checks();
    for (auto& loop : loops_) {
        threads_.emplace_back([loop = loop.get()] {
            auto guard = asio::make_work_guard(*loop);
            loop->run();
        });
    }
}

void Server::stop()
{
    // run() returns soon after this, leaving queued work undone. The loops are never restarted, so
    // a stopped Server cannot serve again. Call it from outside the worker threads, as a thread
    // cannot join itself; a second call finds no threads and does nothing more.
    for (auto& loop : loops_) loop->stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

} // namespace orbik::http

#pragma once

#include "http/connection_limits.hpp"
#include "http/connection_watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace orbik::http {

namespace asio = boost::asio;

// The connections one event loop serves. The loop checks their time limits every
// check_interval() and ends those past a limit; the acceptor may ask it to close idle ones
// for room. The list's mutex is taken when a connection comes or goes and when another thread
// reads the list, never per request.
class LoopConnections {
public:
    LoopConnections(asio::io_context& loop, const ConnectionLimits& limits) : loop_(loop), limits_(limits) {}
    LoopConnections(const LoopConnections&) = delete;
    LoopConnections& operator=(const LoopConnections&) = delete;

    const ConnectionLimits& limits() const noexcept { return limits_; }
    asio::io_context& loop() noexcept { return loop_; }

    // Runs on the loop for as long as the loop runs.
    asio::awaitable<void> check_limits();

    // Adds to |idle| and |waiting| the start time of each idle connection and of each one
    // waiting for a request head. Any thread.
    void collect(std::vector<ConnectionWatch::Clock::rep>& idle, std::vector<ConnectionWatch::Clock::rep>& waiting);
    // Closes, on the loop, the idle connections idle since |idle_cut| or earlier and those
    // waiting for a head since |waiting_cut| or earlier. Any thread.
    void close_unused(ConnectionWatch::Clock::rep idle_cut, ConnectionWatch::Clock::rep waiting_cut);

private:
    friend class ConnectionWatch;
    void add(ConnectionWatch& watch);
    void remove(ConnectionWatch& watch);
    // The phase |watch| is in now; updates the watch when its front end reports another.
    static ConnectionWatch::Phase refresh(ConnectionWatch& watch);

    asio::io_context& loop_;
    const ConnectionLimits& limits_;
    std::mutex mutex_;
    ConnectionWatch* first_ = nullptr;
};

// Every loop's connections, and the choice of whom to close when descriptors run short:
// idle connections first, then those waiting longest for a request head. Requests in progress
// are never closed.
class ConnectionRegistry {
public:
    ConnectionRegistry(const std::vector<std::unique_ptr<asio::io_context>>& loops, ConnectionLimits limits);

    LoopConnections& loop(std::size_t index) { return *loops_[index]; }
    std::size_t loop_count() const { return loops_.size(); }
    const ConnectionLimits& limits() const { return limits_; }

    // Asks the loops to close up to |wanted| unused connections; returns how many were
    // chosen. They close shortly after, each on its own loop.
    std::size_t reclaim(std::size_t wanted);

private:
    ConnectionLimits limits_;
    std::vector<std::unique_ptr<LoopConnections>> loops_;
};

} // namespace orbik::http

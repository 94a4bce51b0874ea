#pragma once

#include "http/connection_limits.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace orbik::http {

class LoopConnections;

// What the time limits and the descriptor budget know of one connection: the phase it is in
// and since when. The connection's front end enters each phase as it gets there; the loop
// that serves the connection checks the limits and may end it (LoopConnections). Phase and
// time are atomic so that the acceptor, on another thread, can read them to choose whom to
// close for a descriptor; everything else is touched only on the connection's own thread.
class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase : std::uint8_t {
        head, // waiting for a request head, or reading one (the head limit)
        idle, // between requests (the idle limit); closed first when descriptors run short
        busy, // a request is being handled or answered: no time limit, never closed for room
        body, // the handler waits for request body bytes (the body limit)
    };
    // Ends the connection, on its own thread. |gently| for a time limit: HTTP/2 sends GOAWAY
    // and is closed at the next check if still there; false closes at once.
    using Stop = std::function<void(bool gently)>;
    // The phase the connection is in now, given the one last entered: for a front end that
    // does not enter every phase itself (HTTP/2 streams come and go inside the session).
    using Probe = std::function<Phase(Phase entered)>;

    // Registers with |loop| in the head phase; the watch must live on |loop|'s thread.
    explicit ConnectionWatch(LoopConnections& loop);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    void enter(Phase phase) noexcept
    {
        since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        phase_.store(phase, std::memory_order_relaxed);
    }
    Phase phase() const noexcept { return phase_.load(std::memory_order_relaxed); }
    Clock::rep since() const noexcept { return since_.load(std::memory_order_relaxed); }
    const ConnectionLimits& limits() const noexcept;

    // Hands the connection to a front end until the returned guard goes: the watch never
    // calls into a front end that has returned.
    class Attached {
    public:
        explicit Attached(ConnectionWatch& watch) : watch_(watch) {}
        ~Attached()
        {
            watch_.stop_ = nullptr;
            watch_.probe_ = nullptr;
        }
        Attached(const Attached&) = delete;
        Attached& operator=(const Attached&) = delete;

    private:
        ConnectionWatch& watch_;
    };
    [[nodiscard]] Attached attach(Stop stop, Probe probe = nullptr)
    {
        stop_ = std::move(stop);
        probe_ = std::move(probe);
        return Attached(*this);
    }

private:
    friend class LoopConnections;

    LoopConnections& loop_;
    std::atomic<Phase> phase_{Phase::head};
    std::atomic<Clock::rep> since_;
    Stop stop_;
    Probe probe_;
    bool stopping_ = false; // a gentle stop was asked for
    // The loop's list, guarded by its mutex.
    ConnectionWatch* prev_ = nullptr;
    ConnectionWatch* next_ = nullptr;
};

} // namespace orbik::http

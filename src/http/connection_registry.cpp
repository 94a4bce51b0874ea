/*
 * Ends connections that reach a time limit, and closes unused ones when room is needed. A
 * ConnectionWatch links itself into its loop's list when built and out when destroyed, under the
 * list's mutex. check_limits walks that list on the loop's own thread. reclaim gathers start times
 * from every loop, turns them into two cut-off times and posts the closing to each loop, which
 * reads the phases again before it stops a connection.
 */
#include "http/connection_registry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace orbik::http {

using Clock = ConnectionWatch::Clock;
using Phase = ConnectionWatch::Phase;

ConnectionWatch::ConnectionWatch(LoopConnections& loop) : loop_(loop), since_(Clock::now().time_since_epoch().count())
{
    loop_.add(*this);
}

ConnectionWatch::~ConnectionWatch() { loop_.remove(*this); }

const ConnectionLimits& ConnectionWatch::limits() const noexcept { return loop_.limits(); }

void LoopConnections::add(ConnectionWatch& watch)
{
    std::lock_guard lock(mutex_);
    watch.next_ = first_;
    if (first_) first_->prev_ = &watch;
    first_ = &watch;
}

void LoopConnections::remove(ConnectionWatch& watch)
{
    std::lock_guard lock(mutex_);
    if (watch.prev_) watch.prev_->next_ = watch.next_;
    else first_ = watch.next_;
    if (watch.next_) watch.next_->prev_ = watch.prev_;
}

// Both callers hold |mutex_|, which is not recursive, so a probe must not create or destroy a
// watch of this loop.
Phase LoopConnections::refresh(ConnectionWatch& watch)
{
    const Phase entered = watch.phase();
    if (!watch.probe_) return entered;
    const Phase now = watch.probe_(entered);
    // Entered only on a change: doing it at every check would restart the time, and the limit
    // would never run out.
    if (now != entered) watch.enter(now);
    return now;
}

asio::awaitable<void> LoopConnections::check_limits()
{
    asio::steady_timer timer(loop_);
    const auto interval = limits_.check_interval();
    std::vector<std::pair<ConnectionWatch*, bool>> due;
    for (;;) {
        timer.expires_after(interval);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        const Clock::rep now = Clock::now().time_since_epoch().count();
        due.clear();
        {
            std::lock_guard lock(mutex_);
            for (ConnectionWatch* w = first_; w; w = w->next_) {
                std::chrono::milliseconds limit{};
                // With the default limits the interval is 1 s, so a connection idle for 74.5 s is
                // due: 74.5 + 1 > 75.
                switch (refresh(*w)) {
                case Phase::head: limit = limits_.request_head; break;
                case Phase::idle: limit = limits_.idle; break;
                case Phase::body: limit = limits_.body_progress; break;
                case Phase::busy: continue;
                }
                // Checked once per interval: end it at the last check before the limit passes.
                if (Clock::duration(now - w->since()) + interval > limit) due.emplace_back(w, !w->stopping_);
            }
        }
        // Outside the lock: a stop only closes sockets and cancels waits, whose handlers run
        // later on this loop, so no watch in |due| goes away before its turn.
        for (auto [w, gently] : due) {
            // Not cleared again, so a connection still due at the next check gets stop_(false).
            w->stopping_ = true;
            if (w->stop_) w->stop_(gently);
        }
    }
}

// Takes phases as last entered, without refresh, because probes belong to the loop's thread;
// close_unused makes up for stale ones.
void LoopConnections::collect(std::vector<Clock::rep>& idle, std::vector<Clock::rep>& waiting)
{
    std::lock_guard lock(mutex_);
    for (ConnectionWatch* w = first_; w; w = w->next_) {
        const Phase phase = w->phase();
        if (phase == Phase::idle) idle.push_back(w->since());
        else if (phase == Phase::head) waiting.push_back(w->since());
    }
}

void LoopConnections::close_unused(Clock::rep idle_cut, Clock::rep waiting_cut)
{
    // The posted work holds a bare |this|, so this object must outlive it.
    asio::post(loop_, [this, idle_cut, waiting_cut] {
        std::vector<ConnectionWatch*> chosen;
        {
            std::lock_guard lock(mutex_);
            for (ConnectionWatch* w = first_; w; w = w->next_) {
                // Read again here: a connection may have started a request since it was counted.
                const Phase phase = refresh(*w);
                // A phase entered after the count has a later start time and misses the cut. Start
                // times equal to the cut all match, so more than the wanted number may close.
                if ((phase == Phase::idle && w->since() <= idle_cut) ||
                    (phase == Phase::head && w->since() <= waiting_cut))
                    chosen.push_back(w);
            }
        }
        for (ConnectionWatch* w : chosen) {
            w->stopping_ = true;
            if (w->stop_) w->stop_(false);
        }
    });
}

ConnectionRegistry::ConnectionRegistry(const std::vector<std::unique_ptr<asio::io_context>>& loops,
                                       ConnectionLimits limits)
    : limits_(limits)
{
    loops_.reserve(loops.size());
    // Each one keeps a reference to this registry's limits_, not a copy.
    for (const auto& loop : loops) loops_.push_back(std::make_unique<LoopConnections>(*loop, limits_));
}

namespace {

// The start time at or before which |count| of |times| lie (the oldest |count|), or, when
// there are no more than |count|, the newest; |count| shrinks by the number chosen.
Clock::rep oldest_cut(std::vector<Clock::rep>& times, std::size_t& count)
{
    if (times.empty() || count == 0) return std::numeric_limits<Clock::rep>::min();
    if (times.size() <= count) {
        count -= times.size();
        return *std::max_element(times.begin(), times.end());
    }
    // For times 50, 10, 30 and |count| 2, index 1 gets 30, and that cut takes 10 and 30.
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(count - 1), times.end());
    const Clock::rep cut = times[count - 1];
    count = 0;
    return cut;
}

} // namespace

std::size_t ConnectionRegistry::reclaim(std::size_t wanted)
{
    std::vector<Clock::rep> idle;
    std::vector<Clock::rep> waiting;
    for (auto& loop : loops_) loop->collect(idle, waiting);
    std::size_t left = wanted;
    // Wanting 5 with 3 idle and 10 waiting, this takes the 3 and leaves 2 for the longest waiting.
    const Clock::rep idle_cut = oldest_cut(idle, left);
    const Clock::rep waiting_cut = oldest_cut(waiting, left);
    if (left == wanted) return 0;
    for (auto& loop : loops_) loop->close_unused(idle_cut, waiting_cut);
    return wanted - left;
}

} // namespace orbik::http

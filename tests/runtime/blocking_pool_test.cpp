/*
 * Tests the pool by its visible effects: which thread a job runs on, how many jobs overlap and how
 * many threads remain. The constructor takes the thread limit, the idle timeout and, optionally,
 * the number of eager threads. Where coroutines await pool.run(), io.run() on the test's own
 * thread returns when they have finished, so their results can be checked right after it.
 * Concurrency measures the overlap from inside the jobs.
 */
#include "runtime/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orbik::runtime {
namespace {

using namespace std::chrono_literals;

// How many jobs run at once, and the most that ever did.
struct Concurrency {
    std::atomic<int> running{0}, peak{0};

    void hold_for(std::chrono::milliseconds time)
    {
        int now = ++running;
        int seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once peak is at least now. With now 3
        // and seen 2, another thread storing 4 makes the exchange fail, seen becomes 4 and the
        // higher peak stays.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(time);
        --running;
    }
};

TEST(BlockingPool, ResultsAndExceptionsComeBackOnTheCallersThread)
{
    BlockingPool pool(4, 200ms);
    asio::io_context io;
    // io.run() is called on this thread, so the coroutine must resume here.
    const auto loop_thread = std::this_thread::get_id();
    int value = 0;
    bool threw = false, resumed_on_loop = false, ran_elsewhere = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            value = co_await pool.run([&] {
                ran_elsewhere = std::this_thread::get_id() != loop_thread;
                return 42;
            });
            resumed_on_loop = std::this_thread::get_id() == loop_thread;
            try {
                // The exception is thrown on the pool's thread and rethrown at the co_await.
                co_await pool.run([] { throw std::runtime_error("disk"); });
            } catch (const std::runtime_error&) {
                threw = true;
            }
        },
        asio::detached);
    io.run();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(ran_elsewhere);
    EXPECT_TRUE(resumed_on_loop);
    EXPECT_TRUE(threw);
}

TEST(BlockingPool, GrowsToItsLimitUnderBlockingWorkAndShrinksWhenIdle)
{
    constexpr int k_limit = 8;
    BlockingPool pool(k_limit, 100ms);
    asio::io_context io;
    Concurrency concurrency;
    std::atomic<int> done{0};
    for (int i = 0; i < 3 * k_limit; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await pool.run([&] { concurrency.hold_for(20ms); });
                ++done;
            },
            asio::detached);
    }
    io.run();
    EXPECT_EQ(done, 3 * k_limit);
    // 24 jobs of 20 ms keep a backlog for 8 threads, so the peak has to reach the limit and must
    // not pass it.
    EXPECT_EQ(concurrency.peak, k_limit);
    EXPECT_LE(pool.thread_count(), static_cast<std::size_t>(k_limit));
    // Polls for up to 50 times 20 ms, one second, against an idle timeout of 100 ms.
    for (int i = 0; i < 50 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.thread_count(), 0u);
}

// The threads a stall added leave soon after it ends; the eager ones stay for the next job.
TEST(BlockingPool, SurplusThreadsEndSoonAfterABurstTheEagerOnesStay)
{
    constexpr int k_limit = 8;
    constexpr std::size_t k_eager = 2;
    // The idle timeout is set to 60 s so that the early exits seen below come from the surplus
    // timeout instead.
    BlockingPool pool(k_limit, 60s, k_eager);
    asio::io_context io;
    Concurrency concurrency;
    for (int i = 0; i < 3 * k_limit; ++i)
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { co_await pool.run([&] { concurrency.hold_for(20ms); }); },
            asio::detached);
    io.run();
    EXPECT_GT(concurrency.peak, static_cast<int>(k_eager));
    const auto deadline = std::chrono::steady_clock::now() + BlockingPool::k_surplus_idle_timeout + 3s;
    while (pool.thread_count() > k_eager && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.thread_count(), k_eager);
    // Waits on, so that a pool still shrinking below its eager count is caught too.
    std::this_thread::sleep_for(BlockingPool::k_surplus_idle_timeout / 2);
    EXPECT_EQ(pool.thread_count(), k_eager);
}

// Jobs that can only finish together: beyond the eager threads the pool must still give
// each its own thread once it sees the awake ones blocked.
TEST(BlockingPool, BlockedThreadsDoNotStrandQueuedJobs)
{
    constexpr int k_jobs = 6;
    BlockingPool pool(k_jobs, 100ms, 1);
    asio::io_context io;
    std::atomic<int> arrived{0}, met{0};
    for (int i = 0; i < k_jobs; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await pool.run([&] {
                    ++arrived;
                    // Jobs that share a thread cannot meet; the 5 s bound turns such a stall into
                    // a failed count instead of a hang.
                    auto give_up = std::chrono::steady_clock::now() + 5s;
                    while (arrived < k_jobs && std::chrono::steady_clock::now() < give_up)
                        std::this_thread::sleep_for(1ms);
                    if (arrived == k_jobs) ++met;
                });
            },
            asio::detached);
    }
    io.run();
    EXPECT_EQ(met, k_jobs);
}

// A lane's backlog waits outside the pool's threads: jobs beside it still run at once.
TEST(BlockingPool, LaneRunsAtMostItsWidthAtOnce)
{
    constexpr int k_jobs = 12;
    BlockingPool::Lane lane(2);
    BlockingPool pool(3, 100ms, 3);
    asio::io_context io;
    Concurrency concurrency;
    std::atomic<int> done{0};
    bool other_ran_before_lane_drained = false;
    for (int i = 0; i < k_jobs; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await pool.run(lane, [&] { concurrency.hold_for(5ms); });
                ++done;
            },
            asio::detached);
    }
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Spawned last, behind 12 lane jobs. If their backlog had to drain before this job got
            // a thread, done would already be 12 when it resumes.
            co_await pool.run([] {});
            other_ran_before_lane_drained = done < k_jobs;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(done, k_jobs);
    EXPECT_EQ(concurrency.peak, 2);
    EXPECT_TRUE(other_ran_before_lane_drained);
}

// Spare threads only: a helper is not worth a thread the pool must add beyond the eager ones.
TEST(BlockingPool, RunIfSpareTakesOnlyThreadsBelowTheEagerCount)
{
    BlockingPool pool(8, 100ms, 2);
    std::atomic<int> ran{0};
    std::atomic<bool> release{false};
    auto hold = [&] {
        ++ran;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    EXPECT_TRUE(pool.run_if_spare(hold));
    EXPECT_TRUE(pool.run_if_spare(hold));
    // Two held threads use up the eager count, so the third call is refused although the limit of
    // 8 leaves room.
    EXPECT_FALSE(pool.run_if_spare(hold));
    release = true;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ran < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran, 2);
    // Once they are idle again, they are spare again.
    deadline = std::chrono::steady_clock::now() + 5s;
    bool taken = false;
    // A thread becomes spare some time after its job ends, so the call is retried up to the
    // deadline.
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        taken = pool.run_if_spare([&] { ++ran; });
        if (!taken) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(taken);
}

TEST(BlockingPool, DestructorRunsTheJobsStillQueued)
{
    std::atomic<int> submitted{0}, done{0};
    {
        asio::io_context io; // outlives the pool, which posts the results to it
        BlockingPool::Lane lane(1);
        // Declared last and so destroyed first, while the lane and io that it still uses exist.
        BlockingPool pool(4, 100ms, 1);
        for (int i = 0; i < 8; ++i) {
            // i is captured by value, since the loop has moved on by the time the coroutine runs.
            asio::co_spawn(
                io,
                [&, i]() -> asio::awaitable<void> {
                    ++submitted;
                    auto job = [&] {
                        std::this_thread::sleep_for(3ms);
                        ++done;
                    };
                    if (i % 2 == 0) co_await pool.run(job);
                    else co_await pool.run(lane, job);
                },
                asio::detached);
        }
        // Only submit: the pool goes while most jobs still wait in its queue.
        while (submitted < 8) io.poll_one();
    }
    // The jobs count themselves, because io is not polled after the loop and waiting coroutines no
    // longer resume. Even ones go to the pool directly and odd ones through the lane of width 1,
    // so 8 means that both were drained.
    EXPECT_EQ(done, 8);
}

} // namespace
} // namespace orbik::runtime

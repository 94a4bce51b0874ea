#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace orbik::runtime {

namespace asio = boost::asio;

// Threads for blocking work (file-system calls), kept off the network workers.
//
// While fewer than |eager_threads| (by default the process's CPUs) are awake, a job gets a
// thread at once, an idle one or a new one. Beyond that it waits for an awake thread to take
// it: short jobs then run back to back, without a wake-up each, on about as many threads as
// there are CPUs, rather than contending on hundreds (for a directory's lock, say). When no
// queued job has been taken for k_stall_tick, the awake threads are taken to be blocked and
// as many again are woken or started (one per queued job at most), tick after tick, up to
// |max_threads|. Threads end after |idle_timeout| without work, those beyond the eager ones
// after k_surplus_idle_timeout already: each holds its stack's pages, and a burst of
// flushes can leave hundreds. The destructor waits for queued jobs to finish.
class BlockingPool {
    struct Job {
        virtual ~Job() = default;
        virtual void operator()() = 0;
    };

public:
    // Jobs run through one lane take at most |width| threads at once (0: as many as the pool's
    // eager threads); the rest wait in the lane without holding a thread. For work that the
    // kernel serializes anyway, such as changes to a directory: threads queued on its lock
    // spin there, and the stall they show makes the pool add more of them.
    class Lane {
    public:
        explicit Lane(std::size_t width = 0) : width_(width) {}
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

    private:
        friend class BlockingPool;
        const std::size_t width_;
        std::size_t running_ = 0;                  // guarded by the pool's mutex
        std::deque<std::unique_ptr<Job>> waiting_; // likewise
    };

    static constexpr std::size_t k_default_max_threads = 512;
    static constexpr std::chrono::seconds k_default_idle_timeout{10};
    static constexpr std::chrono::milliseconds k_stall_tick{5};
    static constexpr std::chrono::seconds k_surplus_idle_timeout{1};

    // |eager_threads| 0: as many as the CPUs this process may run on.
    explicit BlockingPool(std::size_t max_threads = k_default_max_threads,
                          std::chrono::milliseconds idle_timeout = k_default_idle_timeout,
                          std::size_t eager_threads = 0);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs |fn| on a pool thread. The awaiting coroutine resumes on its own executor with
    // |fn|'s result, or with the exception |fn| threw.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run(F fn)
    {
        return run_in(nullptr, std::move(fn));
    }
    // As run, through |lane|, which must outlive the job.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run(Lane& lane, F fn)
    {
        return run_in(&lane, std::move(fn));
    }
    // As run, for a job that mostly waits for a device (a flush to the disk, say): it gets a
    // thread at once, up to |max_threads|, however many are awake. Waiting threads use no CPU,
    // and flushes made together share the device's work, where queued ones would wait in turn.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run_waiting(F fn)
    {
        return run_in(nullptr, std::move(fn), true);
    }

    // Runs |fn| on a pool thread, without waiting for it, if fewer than the eager threads are
    // awake: for work that only helps a thread already at it, and that is not worth a thread
    // the pool would have to add or make wait. False, and |fn| is dropped, otherwise. |fn|
    // must not throw.
    template <class F>
    bool run_if_spare(F fn)
    {
        return enqueue_if_spare(std::make_unique<JobOf<F>>(std::move(fn)));
    }

    std::size_t thread_count() const;
    std::size_t eager_threads() const noexcept { return eager_threads_; }

private:
    template <class G>
    struct JobOf final : Job {
        explicit JobOf(G g) : g_(std::move(g)) {}
        void operator()() override { g_(); }
        G g_;
    };

    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run_in(Lane* lane, F fn, bool waits = false);
    template <class G>
    void submit(Lane* lane, G g, bool waits)
    {
        enqueue(lane, std::make_unique<JobOf<G>>(std::move(g)), waits);
    }
    void enqueue(Lane* lane, std::unique_ptr<Job> job, bool waits);
    bool enqueue_if_spare(std::unique_ptr<Job> job);
    // |waits|: the job gets a thread of its own, as run_waiting says.
    void enqueue_locked(std::unique_lock<std::mutex>& lock, std::unique_ptr<Job> job, bool waits = false);
    // Hands the lane's slot of a finished job to the next job waiting in it.
    void leave(Lane& lane);
    // Wakes an idle thread or starts one; false at the limit. Called with |mutex_| held.
    bool add_thread();
    void worker_loop();
    void watch_loop();

    enum class Watcher { none, resting, watching };

    const std::size_t max_threads_;
    const std::size_t eager_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable watch_;
    std::condition_variable all_done_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;    // waiting for work, not yet woken
    std::size_t wakeups_ = 0; // woken, not yet back from the wait
    std::uint64_t taken_ = 0; // jobs taken from the queue: the watcher's sign of progress
    Watcher watcher_ = Watcher::none;
    bool stopping_ = false;
};

template <class F>
asio::awaitable<std::invoke_result_t<F&>> BlockingPool::run_in(Lane* lane, F fn, bool waits)
{
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    auto initiate = [this, lane, waits, &fn](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        this->submit(
            lane,
            [this, lane, handler = std::move(handler), work = std::move(work), fn = std::move(fn)]() mutable {
                std::exception_ptr error;
                Value value{};
                try {
                    if constexpr (std::is_void_v<R>) fn();
                    else value.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
                // Before the result goes back: once the caller resumes, the lane may be gone.
                if (lane) this->leave(*lane);
                auto ex = work.get_executor();
                asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                    std::move(handler)(error, std::move(value));
                });
            },
            waits);
    };
    Value result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Value)>(
        initiate, asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

} // namespace orbik::runtime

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
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace orbik::runtime {

namespace asio = boost::asio;

// Threads for blocking work (file-system calls), kept off the network workers. Threads are
// started on demand up to |max_threads| and end after |idle_timeout| without work.
// The destructor waits for queued jobs to finish.
class BlockingPool {
public:
    static constexpr std::size_t k_default_max_threads = 512;
    static constexpr std::chrono::seconds k_default_idle_timeout{10};

    explicit BlockingPool(std::size_t max_threads = k_default_max_threads,
                          std::chrono::milliseconds idle_timeout = k_default_idle_timeout);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs |fn| on a pool thread. The awaiting coroutine resumes on its own executor with
    // |fn|'s result, or with the exception |fn| threw.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run(F fn);

    std::size_t thread_count() const;

private:
    struct Job {
        virtual ~Job() = default;
        virtual void operator()() = 0;
    };
    template <class G>
    struct JobOf final : Job {
        explicit JobOf(G g) : g_(std::move(g)) {}
        void operator()() override { g_(); }
        G g_;
    };

    template <class G>
    void submit(G g) { enqueue(std::make_unique<JobOf<G>>(std::move(g))); }
    void enqueue(std::unique_ptr<Job> job);
    void worker_loop();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

template <class F>
asio::awaitable<std::invoke_result_t<F&>> BlockingPool::run(F fn)
{
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    auto initiate = [this, &fn](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        this->submit([handler = std::move(handler), work = std::move(work), fn = std::move(fn)]() mutable {
            std::exception_ptr error;
            Value value{};
            try {
                if constexpr (std::is_void_v<R>) fn();
                else value.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
            auto ex = work.get_executor();
            asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                std::move(handler)(error, std::move(value));
            });
        });
    };
    Value result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Value)>(
        initiate, asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

} // namespace orbik::runtime

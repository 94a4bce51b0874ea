#include "runtime/blocking_pool.hpp"

#include <thread>

namespace orbik::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout)
{
}

BlockingPool::~BlockingPool()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t BlockingPool::thread_count() const
{
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::enqueue(std::unique_ptr<Job> job)
{
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        // Woken after the unlock, the idle thread does not block again on the mutex at once.
        lock.unlock();
        wake_.notify_one();
        return;
    }
    ++threads_;
    // Detached: the destructor waits on the thread count instead of joining.
    std::thread([this] { worker_loop(); }).detach();
}

void BlockingPool::worker_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woken = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) break;
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        (*job)();
        job.reset();
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) all_done_.notify_all();
}

} // namespace orbik::runtime

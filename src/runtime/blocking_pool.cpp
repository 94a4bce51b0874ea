#include "runtime/blocking_pool.hpp"

#include "runtime/processors.hpp"

#include <algorithm>
#include <thread>

namespace orbik::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout, std::size_t eager_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      eager_threads_(std::min(max_threads_, eager_threads == 0 ? available_processors() : eager_threads)),
      idle_timeout_(idle_timeout)
{}

BlockingPool::~BlockingPool()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    watch_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0 && watcher_ == Watcher::none; });
}

std::size_t BlockingPool::thread_count() const
{
    std::lock_guard lock(mutex_);
    return threads_;
}

bool BlockingPool::add_thread()
{
    if (idle_ > 0) {
        --idle_;
        ++wakeups_;
        wake_.notify_one();
        return true;
    }
    if (threads_ >= max_threads_) return false;
    ++threads_;
    // Detached: the destructor waits on the thread count instead of joining.
    std::thread([this] { worker_loop(); }).detach();
    return true;
}

void BlockingPool::enqueue(Lane* lane, std::unique_ptr<Job> job, bool waits)
{
    std::unique_lock lock(mutex_);
    if (lane) {
        if (lane->running_ >= (lane->width_ == 0 ? eager_threads_ : lane->width_)) {
            lane->waiting_.push_back(std::move(job));
            return;
        }
        ++lane->running_;
    }
    enqueue_locked(lock, std::move(job), waits);
}

bool BlockingPool::enqueue_if_spare(std::unique_ptr<Job> job)
{
    std::unique_lock lock(mutex_);
    if (stopping_ || threads_ - idle_ >= eager_threads_) return false;
    enqueue_locked(lock, std::move(job));
    return true;
}

void BlockingPool::leave(Lane& lane)
{
    std::unique_lock lock(mutex_);
    if (lane.waiting_.empty()) {
        --lane.running_;
        return;
    }
    auto next = std::move(lane.waiting_.front());
    lane.waiting_.pop_front();
    enqueue_locked(lock, std::move(next));
}

void BlockingPool::enqueue_locked(std::unique_lock<std::mutex>& lock, std::unique_ptr<Job> job, bool waits)
{
    queue_.push_back(std::move(job));
    if (waits || threads_ - idle_ < eager_threads_) {
        if (idle_ > 0) {
            --idle_;
            ++wakeups_;
            // Woken after the unlock, the idle thread does not block again on the mutex at once.
            lock.unlock();
            wake_.notify_one();
            return;
        }
        add_thread();
        return;
    }
    // An awake thread takes the job when it is done with its own, unless all of them block:
    // the watcher is there to see that.
    if (watcher_ == Watcher::watching) return;
    if (watcher_ == Watcher::resting) {
        watcher_ = Watcher::watching;
        watch_.notify_one();
        return;
    }
    watcher_ = Watcher::watching;
    std::thread([this] { watch_loop(); }).detach();
}

void BlockingPool::worker_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            const bool surplus = threads_ > eager_threads_;
            const auto timeout =
                surplus ? std::min<std::chrono::milliseconds>(idle_timeout_, k_surplus_idle_timeout) : idle_timeout_;
            wake_.wait_for(lock, timeout, [&] { return wakeups_ > 0 || stopping_; });
            // A wake-up took this thread off the idle count already.
            if (wakeups_ > 0) {
                --wakeups_;
                continue;
            }
            --idle_;
            if (stopping_) continue;
            // The surplus threads that timed out before this one may have left it among the eager.
            if (surplus && threads_ <= eager_threads_) continue;
            break;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++taken_;
        lock.unlock();
        (*job)();
        job.reset();
        lock.lock();
    }
    --threads_;
    if (stopping_) all_done_.notify_all();
}

void BlockingPool::watch_loop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            watcher_ = Watcher::resting;
            if (!watch_.wait_for(lock, idle_timeout_, [&] { return watcher_ == Watcher::watching || stopping_; }))
                break;
            continue;
        }
        watcher_ = Watcher::watching;
        std::uint64_t seen = taken_;
        watch_.wait_for(lock, k_stall_tick, [&] { return stopping_; });
        if (stopping_ || queue_.empty() || taken_ != seen) continue;
        // No job was taken for a whole tick: the awake threads block. Doubling them, rather
        // than a thread per queued job, keeps a brief stall (a slow disk flush) from leaving
        // dozens of threads to contend once it is over.
        std::size_t more = std::min(queue_.size(), threads_ - idle_);
        for (std::size_t n = std::max<std::size_t>(more, 1); n > 0 && add_thread(); --n) {}
    }
    watcher_ = Watcher::none;
    if (stopping_) all_done_.notify_all();
}

} // namespace orbik::runtime

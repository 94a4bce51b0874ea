/*
 * Runs a thread that reads the process's CPU clock each tick and trims the heap when a quiet tick
 * follows enough work. Only that thread uses the policy, which therefore needs no lock.
 */
#include "runtime/idle_heap_trimmer.hpp"

#include <malloc.h>
#include <time.h>

namespace orbik::runtime {

namespace {

std::chrono::nanoseconds process_cpu_time() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

bool TrimPolicy::on_tick(std::chrono::nanoseconds cpu) noexcept
{
    const auto used = cpu - last_;
    last_ = cpu;
    work_since_trim_ += used;
    // With limits of 5 and 20 ms, ticks of 15, 8 and 1 ms sum to 24; the third is quiet and trims.
    if (used >= quiet_below_ || work_since_trim_ < worth_after_) return false;
    work_since_trim_ = std::chrono::nanoseconds(0);
    return true;
}

IdleHeapTrimmer::IdleHeapTrimmer(std::chrono::milliseconds tick) : tick_(tick), thread_([this] { run(); }) {}

IdleHeapTrimmer::~IdleHeapTrimmer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_one();
    thread_.join();
}

void IdleHeapTrimmer::run()
{
    TrimPolicy policy(k_quiet_below, k_worth_after);
    // CPU time used before this thread started is not counted as work.
    policy.trimmed(process_cpu_time());
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, tick_, [this] { return stopping_; })) {
        if (!policy.on_tick(process_cpu_time())) continue;
        malloc_trim(0);
        policy.trimmed(process_cpu_time());
    }
}

} // namespace orbik::runtime

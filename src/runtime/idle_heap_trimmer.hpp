#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orbik::runtime {

// When to give the heap's free memory back to the system, judged from the process's CPU time
// read once a tick: on the first quiet tick after enough work. A burst leaves the C library's
// arenas holding what its requests freed, far more than the process needs at rest; trimming
// while requests run would only slow them and be undone at once.
class TrimPolicy {
public:
    // A tick is quiet when the process used less than |quiet_below| of CPU in it; a trim is
    // worth making once the process has used |worth_after| since the last one.
    TrimPolicy(std::chrono::nanoseconds quiet_below, std::chrono::nanoseconds worth_after) noexcept
        : quiet_below_(quiet_below), worth_after_(worth_after)
    {}

    // |cpu|: the process's CPU time now, read once per tick. True when the heap should be trimmed.
    bool on_tick(std::chrono::nanoseconds cpu) noexcept;
    // The trim, made by this process, used CPU up to |cpu|; that is not work to trim after.
    void trimmed(std::chrono::nanoseconds cpu) noexcept { last_ = cpu; }

private:
    const std::chrono::nanoseconds quiet_below_;
    const std::chrono::nanoseconds worth_after_;
    std::chrono::nanoseconds last_{0};
    std::chrono::nanoseconds work_since_trim_{0};
};

// A thread that trims the heap (malloc_trim) as TrimPolicy says, checking every |tick|.
// Costs a busy process one look at its CPU clock per tick. Stops when destroyed.
class IdleHeapTrimmer {
public:
    static constexpr std::chrono::milliseconds k_default_tick{500};
    static constexpr std::chrono::milliseconds k_quiet_below{5};
    static constexpr std::chrono::milliseconds k_worth_after{20};

    explicit IdleHeapTrimmer(std::chrono::milliseconds tick = k_default_tick);
    ~IdleHeapTrimmer();
    IdleHeapTrimmer(const IdleHeapTrimmer&) = delete;
    IdleHeapTrimmer& operator=(const IdleHeapTrimmer&) = delete;

private:
    void run();

    const std::chrono::milliseconds tick_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace orbik::runtime

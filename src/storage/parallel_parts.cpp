/*
 * Splits the range from 0 to |count| into parts that the caller and its helpers take from one
 * atomic counter, so a slow part holds up only its own taker. The caller works too, and does
 * everything alone when no helper starts. It returns only after the helpers that registered have
 * left, and then rethrows the first failure.
 */
#include "storage/parallel_parts.hpp"

#include "storage/unique_fd.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace orbik::storage {

namespace {

// What the caller and its helpers share. A helper that starts after the caller has taken the
// last part touches nothing of the caller's: it finds the parts gone and leaves.
struct SharedParts {
    SharedParts(int dir, std::size_t count, std::size_t part, std::size_t parts,
                const std::function<void(std::size_t, std::size_t, int)>& work)
        : dir(dir), count(count), part(part), parts(parts), work(work)
    {}

    // Takes parts until none is left; the first failure stops every taker.
    void take_parts(int handle)
    {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= parts) return;
            try {
                // With |count| 10 and |part| 4, part 2 covers 8 up to 10, cut short by the count.
                work(i * part, std::min(count, (i + 1) * part), handle);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                // Parts already taken by other threads still run to their end.
                next.store(parts, std::memory_order_relaxed);
                return;
            }
        }
    }

    // On a helper thread.
    void help()
    {
        {
            std::lock_guard lock(mutex);
            // Check and registration share the mutex with the caller's wait: either the caller
            // sees this helper counted and waits, or the helper sees the parts gone and leaves
            // |work| alone, a reference that may no longer be valid.
            if (next.load(std::memory_order_relaxed) >= parts) return;
            ++helping;
        }
        UniqueFd own(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        take_parts(own.valid() ? own.get() : dir);
        std::lock_guard lock(mutex);
        if (--helping == 0) done.notify_all();
    }

    const int dir;
    const std::size_t count;
    const std::size_t part;
    const std::size_t parts;
    const std::function<void(std::size_t, std::size_t, int)>& work;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t helping = 0;    // guarded by |mutex|
    std::exception_ptr failure; // likewise
};

} // namespace

void for_parts_in_parallel(int dir, std::size_t count, std::size_t part, const HelperThreads& helpers,
                           const std::function<void(std::size_t first, std::size_t last, int dir)>& work)
{
    if (count == 0) return;
    part = std::max<std::size_t>(part, 1);
    const std::size_t parts = part_count(count, part);
    // The caller takes parts as well, so 3 parts want at most 2 helpers.
    const std::size_t wanted = std::min(helpers.count, parts - 1);
    if (wanted == 0 || !helpers.start) {
        for (std::size_t first = 0; first < count; first += part) work(first, std::min(count, first + part), dir);
        return;
    }
    // Owned jointly, since a helper may start after this call has returned.
    auto shared = std::make_shared<SharedParts>(dir, count, part, parts, work);
    for (std::size_t i = 0; i < wanted; ++i)
        if (!helpers.start([shared] { shared->help(); })) break;
    shared->take_parts(dir);
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->helping == 0; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

} // namespace orbik::storage

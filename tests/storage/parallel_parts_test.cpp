/*
 * Runs for_parts_in_parallel over index ranges and checks that each index is handled exactly once,
 * and that an exception in a part comes back to the caller. TestHelpers stands in for the source
 * of helper threads: it starts, refuses or holds back each job, so the same checks cover a call
 * with help, without it, and with help that comes too late.
 */
#include "storage/parallel_parts.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orbik::storage {
namespace {

// Helpers as the tests need them: on threads of their own, never, or only once asked again
// (after the call that wanted them has returned).
struct TestHelpers {
    enum class Mode { threads, refused, late };
    Mode mode;
    std::vector<std::thread> threads;
    std::vector<std::function<void()>> held;

    // The returned callable keeps a pointer to this object, so the object must outlive its use.
    HelperThreads make(std::size_t count)
    {
        return {count, [this](std::function<void()> job) {
                    if (mode == Mode::refused) return false;
                    if (mode == Mode::late) held.push_back(std::move(job));
                    else threads.emplace_back(std::move(job));
                    return true;
                }};
    }
    // Destroying a joinable std::thread ends the process, so each one is joined first.
    ~TestHelpers()
    {
        for (auto& t : threads) t.join();
    }
};

TEST(ParallelParts, EveryIndexIsDoneOnceInPartsNoLongerThanAsked)
{
    const int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    struct Case {
        std::size_t count, part, helpers;
        TestHelpers::Mode mode;
    };
    // The cases include no indexes at all, fewer than one part, an uneven split (10 by 4 leaves a
    // part shorter than 4) and no helpers.
    for (const Case c : {Case{0, 4, 3, TestHelpers::Mode::threads}, Case{1, 4, 3, TestHelpers::Mode::threads},
                         Case{10, 4, 0, TestHelpers::Mode::threads}, Case{10, 4, 3, TestHelpers::Mode::threads},
                         Case{1000, 7, 3, TestHelpers::Mode::threads}, Case{1000, 7, 3, TestHelpers::Mode::refused},
                         Case{1000, 7, 3, TestHelpers::Mode::late}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.count << " in parts of " << c.part << ", mode " << static_cast<int>(c.mode));
        TestHelpers helpers{c.mode, {}, {}};
        std::vector<std::atomic<int>> done(c.count);
        // The callback may run on several threads, so it records problems in atomics that are
        // checked after the call.
        std::atomic<bool> part_too_long{false}, without_handle{false};
        for_parts_in_parallel(dir, c.count, c.part, helpers.make(c.helpers),
                              [&](std::size_t first, std::size_t last, int handle) {
                                  if (last - first > c.part || last <= first) part_too_long = true;
                                  if (handle < 0) without_handle = true;
                                  for (std::size_t i = first; i < last; ++i) ++done[i];
                                  // Yielding gives other threads a chance to take parts in
                                  // between.
                                  std::this_thread::yield();
                              });
        // Helpers that start after the call find nothing left and touch nothing of it.
        for (auto& job : helpers.held) job();
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(done[i], 1) << "index " << i;
        EXPECT_FALSE(part_too_long);
        EXPECT_FALSE(without_handle);
    }
    ::close(dir);
}

TEST(ParallelParts, AFailureInAnyPartReachesTheCaller)
{
    const int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    TestHelpers helpers{TestHelpers::Mode::threads, {}, {}};
    EXPECT_THROW(for_parts_in_parallel(dir, 100, 10, helpers.make(2),
                                       [](std::size_t first, std::size_t, int) {
                                           // Some part must begin at exactly 50, which holds when
                                           // 100 indexes are cut into tens. The throw may happen
                                           // on a helper's thread, where an escaping exception
                                           // would end the process, so it has to be carried over
                                           // to the caller.
                                           if (first == 50) throw std::runtime_error("lookup failed");
                                       }),
                 std::runtime_error);
    ::close(dir);
}

} // namespace
} // namespace orbik::storage

#pragma once

// Lookups in one large directory, shared out among threads.

#include <cstddef>
#include <functional>

namespace orbik::storage {

// Threads that may help with a job already running: |start| runs its argument on one of them
// if one is free at once, or returns false. At most |count| are worth asking for.
struct HelperThreads {
    std::size_t count = 0;
    std::function<bool(std::function<void()>)> start;
};

// How many parts for_parts_in_parallel splits |count| items into, |part| at most in each.
constexpr std::size_t part_count(std::size_t count, std::size_t part) { return (count + part - 1) / part; }

// Calls |work|(first, last, dir) for consecutive parts [first, last) of [0, count), each part
// at most |part| long, on this thread and on such helpers as start while parts remain. Each
// helper is given a handle of its own on the directory |dir|, since threads that share one
// contend on it in every lookup. Returns once every part is done; rethrows what |work| threw.
void for_parts_in_parallel(int dir, std::size_t count, std::size_t part, const HelperThreads& helpers,
                           const std::function<void(std::size_t first, std::size_t last, int dir)>& work);

} // namespace orbik::storage

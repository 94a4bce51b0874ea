#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace orbik::storage {

// A point in time as the file system reports it.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    std::int64_t microseconds() const noexcept { return seconds * 1'000'000 + nanoseconds / 1000; }
    auto operator<=>(const Timestamp&) const = default;
};

// What the protocol layer needs to know of a file or collection.
struct ResourceInfo {
    bool is_collection = false;
    bool owner_executable = false;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    Timestamp modified;
    Timestamp accessed;
    Timestamp changed;
    std::optional<Timestamp> created; // only when the file system records birth times
};

// A resource found by a listing. |path| is relative to the root, without leading or
// trailing "/"; the root itself is "".
struct Entry {
    std::string path;
    ResourceInfo info;
};

} // namespace orbik::storage

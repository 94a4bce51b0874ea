#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace orbik::assets {

struct PackedAsset;

// The once-filled home of one asset's unpacked bytes. The first caller inflates under the
// cell's mutex while concurrent callers wait on it; after that every read is one acquire load.
// A failed inflation leaves the cell empty, so the next caller tries again.
class UnpackCell {
public:
    constexpr UnpackCell() = default;
    ~UnpackCell();
    UnpackCell(const UnpackCell&) = delete;
    UnpackCell& operator=(const UnpackCell&) = delete;

    // The unpacked bytes of |asset|, inflating them on first use. Throws std::runtime_error
    // when the packed stream does not inflate to exactly |asset|.unpacked_size bytes.
    std::span<const char> bytes(const PackedAsset& asset);
    // A descriptor of an in-memory file holding the same bytes, once they are unpacked, so
    // that they can be sent without a copy; -1 where the system offers no such file.
    int descriptor() const noexcept { return fd_.load(std::memory_order_acquire); }

    // How many inflations of this cell have completed; 1 once filled, never more.
    unsigned inflation_count() const noexcept { return inflations_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> filled_{false};
    std::mutex mutex_;
    // The unpacked bytes: mapped from the in-memory file |fd_| where there is one, else on the
    // heap in |heap_|.
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<char[]> heap_;
    std::atomic<int> fd_{-1};
    std::atomic<unsigned> inflations_{0};
};

// One row of the table the build generates: immutable apart from the cell it points to.
struct PackedAsset {
    std::string_view name;                 // "/" as separator; the table is sorted by it, byte-wise
    std::span<const unsigned char> packed; // one raw deflate stream ending at the span's end
    std::size_t unpacked_size;
    std::array<unsigned char, 32> digest;  // SHA-256 of the unpacked bytes
    std::optional<std::uint64_t> modified; // seconds since the epoch, as the build saw the file
    std::optional<std::uint64_t> created;
    UnpackCell* cell;
};

// The generated table, sorted by name in byte order, names unique.
std::span<const PackedAsset> packed_assets() noexcept;

} // namespace orbik::assets

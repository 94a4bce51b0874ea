#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstddef>

namespace orbik::http {

// The memory of one nghttp2 session. Each stream makes and frees the same handful of small
// blocks; with many streams in flight the C library's per-thread cache runs dry and those
// blocks take its slower paths, so freed blocks wait on free lists of the session's own, by
// size, for the next stream. Not thread-safe: a session lives on one executor.
class H2SessionMemory {
public:
    H2SessionMemory();
    ~H2SessionMemory();
    H2SessionMemory(const H2SessionMemory&) = delete;
    H2SessionMemory& operator=(const H2SessionMemory&) = delete;

    // For nghttp2_session_server_new3; valid as long as this object.
    nghttp2_mem* mem() noexcept { return &mem_; }

    void* allocate(std::size_t size) noexcept;
    void release(void* block) noexcept;
    void* reallocate(void* block, std::size_t size) noexcept;

    // Blocks up to this size are recycled, in classes this many bytes apart.
    static constexpr std::size_t k_class_step = 64;
    static constexpr std::size_t k_largest_recycled = 1024;
    // Free blocks kept per class; more go back to the C library.
    static constexpr std::size_t k_kept_per_class = 32;

private:
    static constexpr std::size_t k_classes = k_largest_recycled / k_class_step;
    struct FreeBlock {
        FreeBlock* next;
    };
    struct FreeList {
        FreeBlock* head = nullptr;
        std::size_t count = 0;
    };
    std::array<FreeList, k_classes> free_{};
    nghttp2_mem mem_;
};

} // namespace orbik::http

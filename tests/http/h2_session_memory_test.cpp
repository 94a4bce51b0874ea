/*
 * Calls the malloc, realloc, calloc and free entries of the nghttp2_mem table directly, each with
 * the table's own mem_user_data. One test fills blocks of many sizes with a pattern, grows them
 * and compares the bytes, then checks that a freed block is handed out again. The other checks
 * that calloc clears a recycled block and refuses a size that overflows.
 */
#include "http/h2_session_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace orbik::http {
namespace {

// Blocks on either side of each class boundary and past the recycled sizes hold what is
// written into them, grow without losing it, and come back for blocks of their own class.
TEST(H2SessionMemory, BlocksKeepTheirBytesAcrossClassesGrowthAndReuse)
{
    H2SessionMemory memory;
    nghttp2_mem* mem = memory.mem();
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                             std::size_t{1023}, std::size_t{1024}, std::size_t{1025}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        // Size 0 must give a usable pointer too, although the standard malloc may return null for
        // it.
        auto* block = static_cast<unsigned char*>(mem->malloc(size, mem->mem_user_data));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7);
        // Growth is more than threefold: 0 becomes 100, 64 becomes 292 and 1023 becomes 3169.
        auto* grown = static_cast<unsigned char*>(mem->realloc(block, size * 3 + 100, mem->mem_user_data));
        ASSERT_NE(grown, nullptr);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
        mem->free(grown, mem->mem_user_data);
    }

    void* first = mem->malloc(100, mem->mem_user_data);
    mem->free(first, mem->mem_user_data);
    EXPECT_EQ(mem->malloc(120, mem->mem_user_data), first); // same class, handed back
    mem->free(first, mem->mem_user_data);
    mem->free(nullptr, mem->mem_user_data);
}

TEST(H2SessionMemory, CallocZeroesRecycledBlocksAndRefusesOverflow)
{
    H2SessionMemory memory;
    nghttp2_mem* mem = memory.mem();
    auto* dirty = static_cast<unsigned char*>(mem->malloc(200, mem->mem_user_data));
    std::memset(dirty, 0xAB, 200);
    mem->free(dirty, mem->mem_user_data);
    // 10 * 20 asks for the same 200 bytes, so the dirty block returns and any 0xAB left in it
    // would show.
    auto* zeroed = static_cast<unsigned char*>(mem->calloc(10, 20, mem->mem_user_data));
    ASSERT_EQ(zeroed, dirty);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(zeroed[i], 0) << i;
    mem->free(zeroed, mem->mem_user_data);
    // The product is about twice what size_t can hold.
    EXPECT_EQ(mem->calloc(std::numeric_limits<std::size_t>::max() / 2, 4, mem->mem_user_data), nullptr);
}

} // namespace
} // namespace orbik::http

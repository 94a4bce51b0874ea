/*
 * Gives an nghttp2 session its memory from malloc and recycles small blocks through one free list
 * per size class. The callbacks in mem_ get this object as user data and lead to allocate, release
 * and reallocate. A header in front of each block records its usable size, which is how release
 * finds the right list. The lists have no lock, so calls must not overlap, and the destructor
 * frees only blocks already released.
 */
#include "http/h2_session_memory.hpp"

#include <cstdlib>
#include <cstring>

namespace orbik::http {

namespace {

// Every block starts with this header, which keeps the alignment malloc gives.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size; // the usable size: the class's size, or the size asked for if larger
};
constexpr std::size_t k_header = sizeof(BlockHeader);

BlockHeader* header_of(void* block) noexcept { return static_cast<BlockHeader*>(block) - 1; }

H2SessionMemory& self(void* user_data) { return *static_cast<H2SessionMemory*>(user_data); }

// The free list a recycled size belongs to; a class's own size maps to itself.
std::size_t class_of(std::size_t size) noexcept { return size == 0 ? 0 : (size - 1) / H2SessionMemory::k_class_step; }

} // namespace

H2SessionMemory::H2SessionMemory()
    : mem_{this, [](std::size_t size, void* u) { return self(u).allocate(size); },
           [](void* block, void* u) { self(u).release(block); },
           [](std::size_t n, std::size_t size, void* u) -> void* {
               // Without this check a wrapped product would yield a block smaller than the caller
               // expects; testing size first avoids dividing by zero.
               if (size != 0 && n > (static_cast<std::size_t>(-1) - k_header) / size) return nullptr;
               void* block = self(u).allocate(n * size);
               // A recycled block still holds old contents.
               if (block) std::memset(block, 0, n * size);
               return block;
           },
           [](void* block, std::size_t size, void* u) { return self(u).reallocate(block, size); }}
{}

H2SessionMemory::~H2SessionMemory()
{
    for (auto& list : free_) {
        while (FreeBlock* b = list.head) {
            // The link lies inside the block, so it is read before the free.
            list.head = b->next;
            std::free(header_of(b));
        }
    }
}

void* H2SessionMemory::allocate(std::size_t size) noexcept
{
    if (size <= k_largest_recycled) {
        const std::size_t c = class_of(size);
        FreeList& list = free_[c];
        if (FreeBlock* b = list.head) {
            list.head = b->next;
            --list.count;
            return b;
        }
        // Rounded up so that the block fits any later request of its class: with a step of 64, 65
        // bytes would be class 1 and get 128.
        size = (c + 1) * k_class_step;
    }
    if (size > static_cast<std::size_t>(-1) - k_header) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(k_header + size));
    if (!h) return nullptr;
    h->size = size;
    return h + 1;
}

void H2SessionMemory::release(void* block) noexcept
{
    if (!block) return;
    BlockHeader* h = header_of(block);
    if (h->size <= k_largest_recycled) {
        FreeList& list = free_[class_of(h->size)];
        if (list.count < k_kept_per_class) {
            auto* b = static_cast<FreeBlock*>(block);
            b->next = list.head;
            list.head = b;
            ++list.count;
            return;
        }
    }
    std::free(h);
}

void* H2SessionMemory::reallocate(void* block, std::size_t size) noexcept
{
    if (!block) return allocate(size);
    const std::size_t old_size = header_of(block)->size;
    if (size <= old_size) return block;
    void* grown = allocate(size);
    // The old block stays valid and owned by the caller, as with realloc.
    if (!grown) return nullptr;
    std::memcpy(grown, block, old_size);
    release(block);
    return grown;
}

} // namespace orbik::http

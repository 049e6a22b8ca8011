// Storage for the few large arrays a conversion fills in one go (the line index of a long input,
// for instance): from kLargeBlock bytes on it is mapped from the system as huge pages, so that
// filling it costs a page fault per 2 MiB rather than one per 4 KiB. Smaller blocks come from the
// general heap.
#pragma once

#include <cstddef>
#include <new>

namespace varne {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
inline constexpr std::size_t kLargeBlock = std::size_t{256} << 10;

// `bytes` rounded up to whole huge pages.
constexpr std::size_t round_to_huge_pages(std::size_t bytes) noexcept {
    return (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

// A block of at least `bytes` bytes, aligned to 16; throws std::bad_alloc when there is none.
void* allocate_large(std::size_t bytes);
// Gives back a block that allocate_large gave for the same `bytes`.
void release_large(void* block, std::size_t bytes) noexcept;

// Gives back to the system blocks released earlier and kept for later requests, the largest
// first, until at least `bytes` bytes have gone or none is kept: a conversion whose tree grows
// large takes the room of the pages an earlier step left for the next conversion.
void shed_kept_large_blocks(std::size_t bytes) noexcept;

// `size` bytes (a multiple of kHugePageSize) mapped fresh from the system, starting at a huge-page
// boundary so that every page of them can be a huge one; nullptr when the system refuses them or
// has no such mappings. unmap_huge_pages gives them back.
void* map_huge_pages(std::size_t size) noexcept;
void unmap_huge_pages(void* block, std::size_t size) noexcept;
// Such a block of `size` bytes made `new_size` bytes long (both multiples of kHugePageSize) by
// moving its pages, not their bytes, to a place that may differ; nullptr, with the block as it
// was, when the system cannot (or has no such call).
void* remap_huge_pages(void* block, std::size_t size, std::size_t new_size) noexcept;

// Asks the system to back [block, block + bytes) with huge pages, where both ends are multiples
// of kHugePageSize. Advice only: small pages serve as well.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

// A stateless standard allocator over a pair of functions that hand out and take back blocks
// aligned to 16 bytes.
template <class T, void* (*Allocate)(std::size_t), void (*Release)(void*, std::size_t) noexcept>
struct FunctionAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = FunctionAllocator<U, Allocate, Release>;
    };

    FunctionAllocator() noexcept = default;
    template <class U>
    FunctionAllocator(const FunctionAllocator<U, Allocate, Release>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= 16);
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { Release(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const FunctionAllocator<U, Allocate, Release>&) const noexcept {
        return true;
    }
};

// For a std::vector that may grow large.
template <class T>
using LargePageAllocator = FunctionAllocator<T, allocate_large, release_large>;

}  // namespace varne

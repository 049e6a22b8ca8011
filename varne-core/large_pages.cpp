#include "varne-core/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varne {

void* allocate_large(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kLargeBlock && bytes <= static_cast<std::size_t>(-1) / 2 - kHugePageSize) {
        const std::size_t size = round_to_huge_pages(bytes);
        // One huge page more than needed, then the unaligned ends cut off, so the block starts at
        // a huge-page boundary and every page of it can be a huge one.
        void* raw = ::mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
        if (aligned > start) ::munmap(raw, aligned - start);
        if (const std::uintptr_t tail = start + size + kHugePageSize - (aligned + size); tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        void* block = reinterpret_cast<void*>(aligned);
        advise_huge_pages(block, size);
        return block;
    }
#endif
    return ::operator new(bytes);
}

void release_large(void* block, std::size_t bytes) noexcept {
    if (!block) return;
#if defined(__linux__)
    if (bytes >= kLargeBlock && bytes <= static_cast<std::size_t>(-1) / 2 - kHugePageSize) {
        ::munmap(block, round_to_huge_pages(bytes));
        return;
    }
#endif
    ::operator delete(block);
}

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace varne

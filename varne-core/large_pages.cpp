#include "varne-core/large_pages.h"

#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif
#if defined(__linux__)
#include <pthread.h>

#include <mutex>
#endif

namespace varne {

#if defined(__linux__)
namespace {

bool mapped_size(std::size_t bytes) noexcept {
    return bytes >= kLargeBlock && bytes <= static_cast<std::size_t>(-1) / 2 - kHugePageSize;
}

// Large blocks released by one conversion serve the next, so that it finds its line index and
// block records in pages that are already there: fresh ones would be zeroed first, and with
// several threads every map and unmap takes the address space's lock for writing while the other
// threads' page faults wait for it. A few blocks of moderate size are kept; larger ones, and any
// past the budget, go back to the system at once.
class KeptBlocks {
public:
    static constexpr std::size_t kMaxBlocks = 16;
    static constexpr std::size_t kMaxBlock = std::size_t{8} << 20;
    static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;

    struct Block {
        void* block;
        std::size_t size;
    };

    // A kept block of exactly `size` bytes, else the smallest larger one cut down to `size`;
    // nullptr when none is kept.
    void* take(std::size_t size) noexcept {
        void* block = nullptr;
        std::size_t found = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t best = count_;
            for (std::size_t i = 0; i < count_; ++i) {
                if (blocks_[i].size >= size && (best == count_ || blocks_[i].size < blocks_[best].size)) best = i;
                if (best != count_ && blocks_[best].size == size) break;
            }
            if (best == count_) return nullptr;
            block = blocks_[best].block;
            found = blocks_[best].size;
            bytes_ -= found;
            blocks_[best] = blocks_[--count_];
        }
        if (found > size) unmap_huge_pages(static_cast<char*>(block) + size, found - size);
        return block;
    }

    bool keep(void* block, std::size_t size) noexcept {
        if (size > kMaxBlock) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == kMaxBlocks || bytes_ + size > kMaxBytes) return false;
        blocks_[count_++] = {block, size};
        bytes_ += size;
        return true;
    }

    // Takes kept blocks, the largest first, until they make at least `bytes` bytes; returns
    // how many it took into `taken` (room for kMaxBlocks).
    std::size_t take_largest(std::size_t bytes, Block* taken) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t count = 0;
        std::size_t total = 0;
        while (count_ > 0 && total < bytes) {
            std::size_t largest = 0;
            for (std::size_t i = 1; i < count_; ++i)
                if (blocks_[i].size > blocks_[largest].size) largest = i;
            taken[count++] = blocks_[largest];
            total += blocks_[largest].size;
            bytes_ -= blocks_[largest].size;
            blocks_[largest] = blocks_[--count_];
        }
        return count;
    }

    // Held across a fork, so that the child finds the lock free.
    void lock() noexcept { mutex_.lock(); }
    void unlock() noexcept { mutex_.unlock(); }

private:
    std::mutex mutex_;
    Block blocks_[kMaxBlocks] = {};
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

KeptBlocks* kept_blocks_instance = nullptr;

KeptBlocks& kept_blocks() noexcept {
    static KeptBlocks* const kept = [] {
        kept_blocks_instance = new KeptBlocks;
        // A fork while another thread holds the lock must not leave it held in the child.
        ::pthread_atfork([] { kept_blocks_instance->lock(); }, [] { kept_blocks_instance->unlock(); },
                         [] { kept_blocks_instance->unlock(); });
        return kept_blocks_instance;
    }();
    return *kept;
}

}  // namespace
#endif

void shed_kept_large_blocks([[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__)
    KeptBlocks::Block taken[KeptBlocks::kMaxBlocks];
    const std::size_t count = kept_blocks().take_largest(bytes, taken);
    for (std::size_t i = 0; i < count; ++i) unmap_huge_pages(taken[i].block, taken[i].size);
#endif
}

void* map_huge_pages([[maybe_unused]] std::size_t size) noexcept {
#if defined(__unix__) || defined(__APPLE__)
    // One huge page more than needed, then the unaligned ends cut off.
    void* raw = ::mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const std::uintptr_t tail = start + size + kHugePageSize - (aligned + size); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
    advise_huge_pages(block, size);
    return block;
#else
    return nullptr;
#endif
}

void unmap_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__unix__) || defined(__APPLE__)
    ::munmap(block, size);
#endif
}

void* remap_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size,
                       [[maybe_unused]] std::size_t new_size) noexcept {
#if defined(__linux__)
    void* moved = ::mremap(block, size, new_size, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
#else
    return nullptr;
#endif
}

void* allocate_large(std::size_t bytes) {
#if defined(__linux__)
    if (mapped_size(bytes)) {
        const std::size_t size = round_to_huge_pages(bytes);
        if (void* kept = kept_blocks().take(size)) return kept;
        void* block = map_huge_pages(size);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
#endif
    return ::operator new(bytes);
}

void release_large(void* block, std::size_t bytes) noexcept {
    if (!block) return;
#if defined(__linux__)
    if (mapped_size(bytes)) {
        const std::size_t size = round_to_huge_pages(bytes);
        if (!kept_blocks().keep(block, size)) unmap_huge_pages(block, size);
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

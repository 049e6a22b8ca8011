#include "varne-highlight/definition_memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "varne-core/large_pages.h"

namespace varne {

namespace {

thread_local bool pool_active = false;

// The pool: huge-page chunks taken one after another and filled from the front. A block given
// back is not reused (the lists live as long as the process, apart from those of a record that
// turned out damaged). The chunks' addresses are published before any block from them is handed
// out, so that release can tell a pool block from a heap block without the lock.
constexpr std::size_t kMaxChunks = 64;
constexpr std::size_t kLargestPoolBlock = kHugePageSize / 4;

std::mutex pool_mutex;
std::atomic<std::uintptr_t> chunk_bases[kMaxChunks];
std::atomic<std::size_t> chunk_count{0};
char* next_free = nullptr;
std::size_t bytes_left = 0;

void* from_pool(std::size_t bytes) {
    bytes = (bytes + 15) & ~std::size_t{15};
    if (bytes == 0 || bytes > kLargestPoolBlock) return nullptr;
    const std::lock_guard<std::mutex> lock(pool_mutex);
    if (bytes_left < bytes) {
        const std::size_t count = chunk_count.load(std::memory_order_relaxed);
        if (count == kMaxChunks) return nullptr;
        auto* chunk = static_cast<char*>(allocate_large(kHugePageSize));
        chunk_bases[count].store(reinterpret_cast<std::uintptr_t>(chunk), std::memory_order_relaxed);
        chunk_count.store(count + 1, std::memory_order_release);
        next_free = chunk;
        bytes_left = kHugePageSize;
    }
    void* block = next_free;
    next_free += bytes;
    bytes_left -= bytes;
    return block;
}

bool in_pool(const void* block) noexcept {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{kHugePageSize} - 1);
    const std::size_t count = chunk_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        if (chunk_bases[i].load(std::memory_order_relaxed) == base) return true;
    return false;
}

}  // namespace

namespace definition_memory {

void* allocate(std::size_t bytes) {
    if (pool_active) {
        if (void* block = from_pool(bytes)) return block;
    }
    return ::operator new(bytes);
}

void release(void* block, std::size_t) noexcept {
    if (block == nullptr || in_pool(block)) return;
    ::operator delete(block);
}

}  // namespace definition_memory

DefinitionMemoryScope::DefinitionMemoryScope() noexcept : outer_(pool_active) { pool_active = true; }

DefinitionMemoryScope::~DefinitionMemoryScope() { pool_active = outer_; }

}  // namespace varne

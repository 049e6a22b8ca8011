// Chunks, size classes and free lists of the tree arena.
#include "varne-core/tree_arena.h"

#include "varne-core/freed_memory.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/mman.h>
#define VARNE_ARENA_MMAP 1
#else
#include <cstdlib>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VARNE_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNE_ARENA_ASAN 1
#endif
#endif

#ifdef VARNE_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace varne {

namespace {

using tree_arena_detail::class_of;
using tree_arena_detail::class_size;
using tree_arena_detail::kSmallClasses;
constexpr std::size_t kClassCount = TreeArena::kClassCount;
static_assert(kClassCount == kSmallClasses + tree_arena_detail::kStepsPerDoubling *
                                                 static_cast<std::size_t>(std::bit_width(
                                                     TreeArena::kMaxArenaBlock / tree_arena_detail::kSmallLimit) - 1));

static_assert(class_of(1) == 0 && class_of(16) == 0 && class_of(17) == 1 && class_of(1024) == kSmallClasses - 1);
static_assert(class_size(class_of(1025)) == 1152 && class_size(class_of(1152)) == 1152);
static_assert(class_size(class_of(1153)) == 1280 && class_size(class_of(2048)) == 2048);
static_assert(class_size(class_of(2049)) == 2304);
static_assert(class_of(TreeArena::kMaxArenaBlock) == kClassCount - 1);
static_assert(class_size(kClassCount - 1) == TreeArena::kMaxArenaBlock);

std::atomic<std::uint64_t> orphaned_chunks{0};

}  // namespace

namespace {

using Chunk = TreeArena::Chunk;

constexpr std::size_t kHeaderSize = (sizeof(Chunk) + 63) / 64 * 64;
static_assert(kHeaderSize < TreeArena::kChunkSize / 16);

static_assert(TreeArena::kChunkSize % kHugePageSize == 0, "chunks are whole huge pages, aligned to their size");

void* system_chunk() noexcept {
#ifdef VARNE_ARENA_MMAP
    return map_huge_pages(TreeArena::kChunkSize);
#else
    return std::aligned_alloc(TreeArena::kChunkSize, TreeArena::kChunkSize);
#endif
}

void return_system_chunk(void* chunk) noexcept {
    // The sanitizer's marks outlive the mapping: memory mapped here later must start clean.
    ARENA_UNPOISON(chunk, TreeArena::kChunkSize);
#ifdef VARNE_ARENA_MMAP
    unmap_huge_pages(chunk, TreeArena::kChunkSize);
#else
    std::free(chunk);
#endif
}

// Emptied chunks are kept for the next arenas of the process, up to kKeptChunks, so that a process
// converting many documents, on any of its threads, reuses pages it already has instead of asking
// the system for fresh ones (which the system must clear, and which cost a fault each).
constexpr std::size_t kKeptChunks = 64;

struct KeptChunks {
    std::mutex mutex;
    void* chunks[kKeptChunks];
    std::size_t count = 0;

    void* take() noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        return count == 0 ? nullptr : chunks[--count];
    }
    bool keep(void* chunk) noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        if (count == kKeptChunks) return false;
        chunks[count++] = chunk;
        return true;
    }
};

KeptChunks* kept_chunks_instance = nullptr;

// Never destroyed: arenas may end while static objects are torn down.
KeptChunks& kept_chunks() noexcept {
    static KeptChunks* const kept = [] {
        kept_chunks_instance = new KeptChunks;
#ifdef VARNE_ARENA_MMAP
        // A fork while another thread holds the lock would leave it held for ever in the child.
        ::pthread_atfork([] { kept_chunks_instance->mutex.lock(); }, [] { kept_chunks_instance->mutex.unlock(); },
                         [] { kept_chunks_instance->mutex.unlock(); });
#endif
        return kept_chunks_instance;
    }();
    return *kept;
}

Chunk* chunk_of(void* block) noexcept {
    return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{TreeArena::kChunkSize} - 1));
}

// `keep`: the chunk may be kept for later arenas rather than given back to the system.
void recycle(Chunk* chunk, bool keep) noexcept {
    ARENA_POISON(reinterpret_cast<char*>(chunk), TreeArena::kChunkSize);
    if (!keep || !kept_chunks().keep(chunk)) return_system_chunk(chunk);
}

}  // namespace

void* TreeArena::take_chunk_memory() noexcept {
    void* memory = kept_chunks().take();
    if (memory == nullptr) memory = system_chunk();
    if (memory != nullptr) ARENA_UNPOISON(memory, kChunkSize);
    return memory;
}

void TreeArena::release_chunk_memory(void* memory) noexcept {
    recycle(static_cast<Chunk*>(memory), true);
}

TreeArena::Chunk* TreeArena::take_chunk() noexcept {
    void* memory = kept_chunks().take();
    if (memory == nullptr) {
        // Before the tree takes more fresh memory, the heap gives back the pages that the
        // reader's own records have freed meanwhile, which the arena cannot use.
        if (++system_chunks_ % kChunksBetweenHandBacks == 0) return_freed_memory();
        memory = system_chunk();
    }
    if (memory == nullptr) {
        refused_ = true;
        return nullptr;
    }
    char* base = static_cast<char*>(memory);
    ARENA_UNPOISON(base, kHeaderSize);
    auto* chunk = ::new (memory) Chunk{};
    chunk->arena = this;
    chunk->prev = nullptr;
    chunk->next = current_;
    if (current_ != nullptr) current_->prev = chunk;
    chunk->bump = base + kHeaderSize;
    chunk->end = base + kChunkSize;
    chunk->live = 0;
    ARENA_POISON(chunk->bump, static_cast<std::size_t>(chunk->end - chunk->bump));
    ++chunk_count_;
    return chunk;
}

void TreeArena::drop_chunk(Chunk* chunk) noexcept {
    for (std::size_t cls = 0; cls < kClassCount; ++cls) {
        if (chunk->free_lists[cls] != nullptr) unlink_class(chunk, cls);
    }
    if (chunk->prev != nullptr) chunk->prev->next = chunk->next;
    if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
    if (current_ == chunk) current_ = chunk->next;
    --chunk_count_;
    // A large tree released while it is written goes back to the system: the process then does
    // not hold the tree's memory on top of the growing output.
    recycle(chunk, chunk_count_ < kKeptChunks);
}

void* TreeArena::allocate_slow(std::size_t bytes) noexcept {
    if (bytes == 0 || bytes > kMaxArenaBlock) return nullptr;
    const std::size_t cls = class_of(bytes);
    const std::size_t size = class_size(cls);
    if (Chunk* chunk = class_heads_[cls]) {
        ARENA_UNPOISON(chunk->free_lists[cls], size);
        return pop_free(chunk, cls);
    }
    Chunk* chunk = current_;
    if (chunk == nullptr || static_cast<std::size_t>(chunk->end - chunk->bump) < size) {
        if (refused_) return nullptr;
        chunk = take_chunk();
        if (chunk == nullptr) return nullptr;
        Chunk* previous = current_;
        current_ = chunk;
        // The chunk that stops handing out untouched memory goes back as soon as it holds nothing.
        if (previous != nullptr && previous->live == 0) drop_chunk(previous);
    }
    void* block = chunk->bump;
    chunk->bump += size;
    ARENA_UNPOISON(block, size);
    ++chunk->live;
    return block;
}

void TreeArena::release_slow(void* block, std::size_t bytes) noexcept {
    Chunk* chunk = chunk_of(block);
    TreeArena* arena = chunk->arena;
    if (arena == nullptr) return;  // orphaned: the chunk stays as it is
    const std::size_t cls = class_of(bytes);
    void* head = chunk->free_lists[cls];
    std::memcpy(block, &head, sizeof head);
    ARENA_POISON(block, class_size(cls));
    chunk->free_lists[cls] = block;
    if (head == nullptr) arena->link_class(chunk, cls);
    if (--chunk->live == 0 && chunk != arena->current_) arena->drop_chunk(chunk);
}

TreeArena::~TreeArena() {
    Chunk* chunk = current_;
    while (chunk != nullptr) {
        Chunk* next = chunk->next;
        if (chunk->live == 0) {
            recycle(chunk, true);
        } else {
            chunk->arena = nullptr;
            orphaned_chunks.fetch_add(1, std::memory_order_relaxed);
        }
        chunk = next;
    }
}

std::uint64_t orphaned_tree_chunks() noexcept { return orphaned_chunks.load(std::memory_order_relaxed); }

namespace {

// In front of a small working block: whether the arena holds it. 16 bytes keep the block aligned.
constexpr std::size_t kWorkingHeader = 16;

}  // namespace

void* allocate_working_storage(std::size_t bytes) {
    if (bytes >= kLargeBlock) return allocate_large(bytes);
    bool from_arena = false;
    auto* base = static_cast<unsigned char*>(allocate_tree_storage(bytes + kWorkingHeader, from_arena));
    base[0] = from_arena ? 1 : 0;
    return base + kWorkingHeader;
}

void release_working_storage(void* block, std::size_t bytes) noexcept {
    if (bytes >= kLargeBlock) {
        release_large(block, bytes);
        return;
    }
    unsigned char* base = static_cast<unsigned char*>(block) - kWorkingHeader;
    release_tree_storage(base, bytes + kWorkingHeader, base[0] != 0);
}

}  // namespace varne
